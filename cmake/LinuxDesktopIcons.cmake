# The standalone's icon for Linux desktops (the Windows icon's drawing), in the hicolor sizes under
# icons/ in the build folder, where the Debian package takes them from.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(NOLVAR_DESKTOP_ICONS_DIR "${CMAKE_BINARY_DIR}/icons")
set(icon_files "")
foreach(size 16 32 48 64 128 256)
    set(icon "${NOLVAR_DESKTOP_ICONS_DIR}/${size}x${size}/apps/nolvar.png")
    add_custom_command(OUTPUT "${icon}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${NOLVAR_DESKTOP_ICONS_DIR}/${size}x${size}/apps"
        COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/packaging/windows/make-icon.py" --png ${size} "${icon}"
        DEPENDS "${CMAKE_SOURCE_DIR}/packaging/windows/make-icon.py"
        VERBATIM)
    list(APPEND icon_files "${icon}")
endforeach()
add_custom_target(nolvar_desktop_icons ALL DEPENDS ${icon_files})

# Windows resources (version information, icons, manifest) of the VST3 module and the standalone
# programs, in place of the ones JUCE would generate: the module's version resource keeps its own
# version numbers, apart from the plug-in's.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(NOLVAR_ICON_FILE "${CMAKE_BINARY_DIR}/windows/Nolvar.ico")
add_custom_command(OUTPUT "${NOLVAR_ICON_FILE}"
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/packaging/windows/make-icon.py" "${NOLVAR_ICON_FILE}"
    DEPENDS "${CMAKE_SOURCE_DIR}/packaging/windows/make-icon.py"
    VERBATIM)
add_custom_target(nolvar_icon DEPENDS "${NOLVAR_ICON_FILE}")
set(NOLVAR_MANIFEST_FILE "${CMAKE_SOURCE_DIR}/packaging/windows/Nolvar.manifest")

function(nolvar_add_windows_resources target manifest_id file_type)
    set(NOLVAR_MANIFEST_ID ${manifest_id})
    set(NOLVAR_FILE_TYPE ${file_type})
    set(rc_file "${CMAKE_BINARY_DIR}/windows/${target}.rc")
    configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/Nolvar.rc.in" "${rc_file}" @ONLY)
    set_source_files_properties("${rc_file}" PROPERTIES OBJECT_DEPENDS "${NOLVAR_ICON_FILE};${NOLVAR_MANIFEST_FILE}")

    target_sources(${target} PRIVATE "${rc_file}")
    add_dependencies(${target} nolvar_icon)
    # JUCE's own resource script (the standalone gets one) gives way to this one. JUCE adds it when
    # it finishes the targets at the end of the top folder, so this runs after that.
    # (A deferred call reads variables when it runs: the target's name goes in as text.)
    cmake_language(EVAL CODE
        "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL nolvar_drop_juce_resources [[${target}]])")
endfunction()

function(nolvar_drop_juce_resources target)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources EXCLUDE REGEX "/resources\\.rc$")
    set_target_properties(${target} PROPERTIES SOURCES "${sources}")
endfunction()

nolvar_add_windows_resources(Nolvar_VST3 2 VFT_DLL)
nolvar_add_windows_resources(Nolvar_Standalone 1 VFT_APP)

# The bundle's own resources: the icon Explorer shows for the Nolvar.vst3 folder.
add_custom_command(TARGET Nolvar_VST3 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:Nolvar_VST3>/../Resources"
    COMMAND ${CMAKE_COMMAND} -E copy "${NOLVAR_ICON_FILE}" "$<TARGET_FILE_DIR:Nolvar_VST3>/../Resources/Plugin.ico"
    VERBATIM)

# The zip and the installer (scripts/build-windows builds them with everything else).
file(GLOB NOLVAR_GUIDE_PICTURES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/docs/pictures/*.png")
find_program(NOLVAR_MAKENSIS makensis REQUIRED)
set(NOLVAR_PACKAGE_DIR "${CMAKE_BINARY_DIR}/package")
set(NOLVAR_INSTALLER "${NOLVAR_PACKAGE_DIR}/Nolvar-${PROJECT_VERSION}-windows-x64-setup.exe")
add_custom_target(nolvar_windows_package ALL
    COMMAND "${CMAKE_SOURCE_DIR}/packaging/windows/pack.sh" "${PROJECT_VERSION}"
            "${CMAKE_BINARY_DIR}/Nolvar_artefacts/$<CONFIG>" "$<TARGET_FILE:nolvar-render>"
            "$<TARGET_FILE:nolvar-perform>" "${NOLVAR_ICON_FILE}" "${NOLVAR_PACKAGE_DIR}" "${CMAKE_SOURCE_DIR}/dist"
    DEPENDS Nolvar_VST3 Nolvar_Standalone nolvar-render nolvar-perform nolvar_icon
            "${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi"
            "${CMAKE_SOURCE_DIR}/packaging/windows/README-Windows.txt"
            "${CMAKE_SOURCE_DIR}/docs/guide.md" "${CMAKE_SOURCE_DIR}/docs/guide.css" ${NOLVAR_GUIDE_PICTURES}
    VERBATIM)

; Nolvar's Windows installer: the VST3 bundle in the common VST3 folder, the programs in
; Program Files with Start-menu entries, and an uninstaller that removes all of it.
; makensis -DVERSION=... -DSTAGE=<packed files> -DICON=<.ico> -DOUTFILE=<setup.exe> installer.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "Nolvar"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "Quillmoor"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey "FileVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
    SetRegView 64
    SetShellVarContext all

    SetOutPath "$INSTDIR"
    File "${STAGE}\Nolvar.exe"
    File "${STAGE}\Nolvar_dev.exe"
    File "${STAGE}\nolvar-render.exe"
    File "${STAGE}\nolvar-perform.exe"
    File "${STAGE}\README.txt"
    File "${STAGE}\guide.html"
    SetOutPath "$INSTDIR\tunings"
    File "${STAGE}\tunings\*.scl"
    File "${STAGE}\tunings\*.kbm"

    SetOutPath "$COMMONFILES64\VST3\Nolvar.vst3"
    File /r "${STAGE}\Nolvar.vst3\*"

    SetOutPath "$INSTDIR"
    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Nolvar.lnk" "$INSTDIR\Nolvar.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Nolvar (developer build).lnk" "$INSTDIR\Nolvar_dev.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Nolvar Player's Guide.lnk" "$INSTDIR\guide.html"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall Nolvar.lnk" "$INSTDIR\Uninstall.exe"

    WriteUninstaller "$INSTDIR\Uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quillmoor"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Nolvar.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetRegView 64
    SetShellVarContext all

    RMDir /r "$COMMONFILES64\VST3\Nolvar.vst3"
    RMDir /r "$SMPROGRAMS\${PRODUCT}"
    Delete "$INSTDIR\Nolvar.exe"
    Delete "$INSTDIR\Nolvar_dev.exe"
    Delete "$INSTDIR\nolvar-render.exe"
    Delete "$INSTDIR\nolvar-perform.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\guide.html"
    RMDir /r "$INSTDIR\tunings"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

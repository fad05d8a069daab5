; The Windows installer of qv418k-config and qv418k-cli, made by scripts/build-windows.sh
; with Debian's makensis:
;   makensis -DVERSION=0.1.0 -DSTAGE=<install tree> -DOUTFILE=<setup.exe> -DICON=<.ico>
;            -DFILES=<install list> -DUNFILES=<uninstall list> installer.nsi
; The two lists name every file and folder of the install tree, so the uninstaller removes
; exactly what was installed and nothing the user put beside it.
;
; Silent installs take /S, /D=FOLDER and /ADDTOPATH (the option of the components page
; that adds the program's folder to the system's PATH; off by default).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"

${StrStr}
${UnStrRep}

!define APP "qv418k-config"
!define PUBLISHER "qv418k-config contributors"
; The project's page, as the Debian package names it.
!define URL "https://example.com/qv418k-config"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define MENU_FOLDER "$SMPROGRAMS\${APP}"
; "Open with" for profiles: a file type of its own listed for .json, .json itself untouched.
!define PROGID "qv418k-config.profile"
!define CLASSES "Software\Classes"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
; Installed for every user under Program Files, which takes an administrator.
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT licence"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "${APP} and qv418k-cli" SecProgram
    SectionIn RO
    SetShellVarContext all
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; An earlier version's single entry, before the programs had a folder of their own.
    Delete "$SMPROGRAMS\${APP}.lnk"
    CreateDirectory "${MENU_FOLDER}"
    SetOutPath "$INSTDIR" ; the entries start in the program's folder
    CreateShortCut "${MENU_FOLDER}\${APP}.lnk" "$INSTDIR\qv418k-config.exe" "" \
        "$INSTDIR\qv418k-config.exe" 0
    CreateShortCut "${MENU_FOLDER}\qv418k-cli Command Prompt.lnk" "$SYSDIR\cmd.exe" \
        '/k qv418k-cli --help' "$SYSDIR\cmd.exe" 0
    CreateShortCut "${MENU_FOLDER}\qv418k-cli manual.lnk" "$INSTDIR\qv418k-cli.html"
    CreateShortCut "${MENU_FOLDER}\${APP} manual.lnk" "$INSTDIR\qv418k-config.html"
    CreateShortCut "${MENU_FOLDER}\Profile format.lnk" "$INSTDIR\profile-format.html"

    WriteRegStr HKLM "${CLASSES}\${PROGID}" "" "QV418K-TR profile"
    WriteRegStr HKLM "${CLASSES}\${PROGID}\DefaultIcon" "" '"$INSTDIR\qv418k-config.exe",0'
    WriteRegStr HKLM "${CLASSES}\${PROGID}\shell\open\command" "" \
        '"$INSTDIR\qv418k-config.exe" "%1"'
    WriteRegStr HKLM "${CLASSES}\.json\OpenWithProgids" "${PROGID}" ""
    WriteRegStr HKLM "${CLASSES}\Applications\qv418k-config.exe" "FriendlyAppName" "${APP}"
    WriteRegStr HKLM "${CLASSES}\Applications\qv418k-config.exe\SupportedTypes" ".json" ""
    WriteRegStr HKLM "${CLASSES}\Applications\qv418k-config.exe\shell\open\command" "" \
        '"$INSTDIR\qv418k-config.exe" "%1"'
    ; SHCNE_ASSOCCHANGED: Explorer reads the associations again.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\qv418k-config.exe",0'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${URL}"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; PATH is read and written whole; NSIS strings hold NSIS_MAX_STRLEN characters, so a PATH
; that might not fit is left alone (a cut-off PATH written back would lose its end).
Section /o "Add the program's folder to PATH (qv418k-cli in any Command Prompt)" SecPath
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $1 $0
    StrLen $2 "$INSTDIR"
    IntOp $1 $1 + $2
    IntOp $2 ${NSIS_MAX_STRLEN} - 2
    ${If} $1 >= $2
        DetailPrint "PATH is too long to change safely; it is left as it was."
        MessageBox MB_ICONEXCLAMATION|MB_OK "PATH is too long for the installer to change safely and is left as it was. To run qv418k-cli from any Command Prompt, add $INSTDIR to PATH in the system's settings." /SD IDOK
        Return
    ${EndIf}
    ${StrStr} $1 ";$0;" ";$INSTDIR;"
    ${If} $1 != ""
        Return ; already there: nothing to add, nothing to take away later
    ${EndIf}
    ${If} $0 == ""
        StrCpy $0 "$INSTDIR"
    ${Else}
        StrCpy $1 $0 1 -1
        ${If} $1 == ";"
            StrCpy $0 "$0$INSTDIR"
        ${Else}
            StrCpy $0 "$0;$INSTDIR"
        ${EndIf}
    ${EndIf}
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

Function .onInit
    SetRegView 64
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/ADDTOPATH" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecPath}
    ${EndIf}
FunctionEnd

; Started through Explorer, so the program runs as the user, not with the installer's
; administrator rights.
Function StartProgram
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\qv418k-config.exe"'
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "${MENU_FOLDER}\${APP}.lnk"
    Delete "${MENU_FOLDER}\qv418k-cli Command Prompt.lnk"
    Delete "${MENU_FOLDER}\qv418k-cli manual.lnk"
    Delete "${MENU_FOLDER}\${APP} manual.lnk"
    Delete "${MENU_FOLDER}\Profile format.lnk"
    RMDir "${MENU_FOLDER}"
    Delete "$SMPROGRAMS\${APP}.lnk"

    ; Only what this installer added to PATH is taken out again.
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $0 == 1
        ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
        StrLen $2 $1
        IntOp $3 ${NSIS_MAX_STRLEN} - 2
        ${If} $2 >= $3
            DetailPrint "PATH is too long to change safely: take $INSTDIR out of it yourself."
            MessageBox MB_ICONEXCLAMATION|MB_OK "PATH is too long for the uninstaller to change safely. Take $INSTDIR out of PATH in the system's settings." /SD IDOK
        ${Else}
            ${UnStrRep} $1 ";$1;" ";$INSTDIR;" ";"
            StrCpy $1 $1 "" 1
            StrCpy $1 $1 -1
            WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $1
            SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
        ${EndIf}
    ${EndIf}

    ; Only the value: .json and its list belong to the system and to other programs too.
    DeleteRegValue HKLM "${CLASSES}\.json\OpenWithProgids" "${PROGID}"
    DeleteRegKey HKLM "${CLASSES}\${PROGID}"
    DeleteRegKey HKLM "${CLASSES}\Applications\qv418k-config.exe"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

    !include "${UNFILES}"
    Delete "$INSTDIR\uninstall.exe"
    ; Removed only when empty: files the user added stay.
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

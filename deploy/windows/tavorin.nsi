; Tavorin's Windows installer: per user, under %LOCALAPPDATA%\Programs\Tavorin (no administrator
; rights, so that the program can replace its own executable when it updates itself), with a
; Start-menu entry and an uninstaller. It offers the log-on start and the desktop shortcut (both
; on; a silent install takes /NOAUTOSTART and /NOSHORTCUT), which the program's first run makes.
; Before it replaces or removes the program's files, a running Tavorin is asked to end (the
; tray app usually runs). A silent uninstall keeps the settings unless given /REMOVESETTINGS.
; Made by scripts/package-windows, which passes:
;   VERSION  the program's version        STAGE  the folder with the files to install
;   OUTFILE  the installer to write
; A 64-bit installer: Windows on x64 runs it natively, and so does a 64-bit-only Wine.
Target amd64-unicode
!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "Tavorin"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Tavorin"
SetCompressor /SOLID lzma
BrandingText "Tavorin ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1040 "ProductName" "Tavorin"
VIAddVersionKey /LANG=1040 "FileDescription" "Installazione di Tavorin"
VIAddVersionKey /LANG=1040 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1040 "ProductVersion" "${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavorin"
!define MUI_ICON "${STAGE}\..\tavorin.ico"
!define MUI_UNICON "${STAGE}\..\tavorin.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tavorin.exe"
!define SETTINGS "$APPDATA\tavorin"
!insertmacro MUI_PAGE_DIRECTORY
Page custom ChoicesPage ChoicesPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Italian"

Var Autostart
Var DesktopShortcut
Var AutostartBox
Var ShortcutBox
Var RemoveSettings

; Asks the Tavorin running for this user to end, and waits until it has (tavorin.exe --quit).
!macro QuitRunningTavorin
  IfFileExists "$INSTDIR\Tavorin.exe" 0 +2
    ExecWait '"$INSTDIR\Tavorin.exe" --quit'
!macroend

Function .onInit
  StrCpy $Autostart ${BST_CHECKED}
  StrCpy $DesktopShortcut ${BST_CHECKED}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOAUTOSTART" $1
  ${IfNot} ${Errors}
    StrCpy $Autostart ${BST_UNCHECKED}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/NOSHORTCUT" $1
  ${IfNot} ${Errors}
    StrCpy $DesktopShortcut ${BST_UNCHECKED}
  ${EndIf}
FunctionEnd

Function ChoicesPage
  !insertmacro MUI_HEADER_TEXT "Opzioni" "Come avviare Tavorin"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateCheckbox} 0 0 100% 12u "Avvia Tavorin all'accesso a Windows (nell'area di notifica)"
  Pop $AutostartBox
  ${NSD_SetState} $AutostartBox $Autostart
  ${NSD_CreateCheckbox} 0 20u 100% 12u "Crea un collegamento sul desktop"
  Pop $ShortcutBox
  ${NSD_SetState} $ShortcutBox $DesktopShortcut
  nsDialogs::Show
FunctionEnd

Function ChoicesPageLeave
  ${NSD_GetState} $AutostartBox $Autostart
  ${NSD_GetState} $ShortcutBox $DesktopShortcut
FunctionEnd

Section "Tavorin"
  !insertmacro QuitRunningTavorin
  SetOutPath "$INSTDIR"
  File "${STAGE}\Tavorin.exe"
  File "${STAGE}\tavorin-cli.exe"
  File "${STAGE}\deployment.json"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ; The choices, for the program's first run; what was declined goes now if an earlier
  ; install made it.
  StrCpy $1 "false"
  StrCpy $2 "false"
  ${If} $DesktopShortcut == ${BST_CHECKED}
    StrCpy $1 "true"
  ${Else}
    Delete "$DESKTOP\Tavorin.lnk"
  ${EndIf}
  ${If} $Autostart == ${BST_CHECKED}
    StrCpy $2 "true"
  ${Else}
    DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Tavorin"
  ${EndIf}
  FileOpen $0 "$INSTDIR\install-choices.json" w
  FileWrite $0 '{"desktop_shortcut": $1, "autostart": $2}$\r$\n'
  FileClose $0
  ; The next start sets up again what the first run made (an uninstall took it away).
  Delete "${SETTINGS}\.installed"
  CreateShortcut "$SMPROGRAMS\Tavorin.lnk" "$INSTDIR\Tavorin.exe" "" "$INSTDIR\Tavorin.exe" 0 \
    SW_SHOWNORMAL "" "Tavorin - Sincronizza progetti tra PC"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tavorin"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tavorin"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tavorin.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The running program ends first: it would go on syncing and write its files again.
  !insertmacro QuitRunningTavorin
  ; Asked before the program goes, which deletes the stored access key with the settings.
  StrCpy $RemoveSettings 0
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveSettings 1
  ${EndIf}
  ${If} $RemoveSettings == 0
  ${AndIf} ${FileExists} "${SETTINGS}\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION \
      "Eliminare anche le impostazioni di Tavorin?$\n$\n${SETTINGS}$\n$\nI progetti sul disco e sul server non vengono toccati." \
      /SD IDNO IDNO settings_asked
    StrCpy $RemoveSettings 1
  settings_asked:
  ${EndIf}
  ${If} $RemoveSettings == 1
  ${AndIf} ${FileExists} "$INSTDIR\Tavorin.exe"
    ExecWait '"$INSTDIR\Tavorin.exe" --forget-access-key'
  ${EndIf}

  ; What the program wrote into the user's shell: the log-on start and the folder menu entries.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Tavorin"
  DeleteRegKey HKCU "Software\Classes\Directory\shell\Tavorin"
  DeleteRegKey HKCU "Software\Classes\Directory\Background\shell\Tavorin"
  Delete "$SMPROGRAMS\Tavorin.lnk"
  Delete "$DESKTOP\Tavorin.lnk"
  ; The program and what an update leaves beside it.
  Delete "$INSTDIR\Tavorin.exe"
  Delete "$INSTDIR\Tavorin.exe.old"
  Delete "$INSTDIR\Tavorin.exe.new"
  Delete "$INSTDIR\tavorin-cli.exe"
  Delete "$INSTDIR\tavorin-cli.exe.old"
  Delete "$INSTDIR\tavorin-cli.exe.new"
  Delete "$INSTDIR\deployment.json"
  Delete "$INSTDIR\install-choices.json"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $RemoveSettings == 1
    RMDir /r "${SETTINGS}"
  ${Else}
    ; Kept settings: a later install sets up again what the first run made and this took away.
    Delete "${SETTINGS}\.installed"
  ${EndIf}
SectionEnd

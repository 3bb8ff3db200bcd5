; Tavorin's Windows installer: per user, under %LOCALAPPDATA%\Programs\Tavorin (no administrator
; rights, so that the program can replace its own executable when it updates itself), with a
; Start-menu entry and an uninstaller. Made by scripts/package-windows, which passes:
;   VERSION  the program's version        STAGE  the folder with the files to install
;   OUTFILE  the installer to write
; A 64-bit installer: Windows on x64 runs it natively, and so does a 64-bit-only Wine.
Target amd64-unicode
!include "MUI2.nsh"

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
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Italian"

Section "Tavorin"
  SetOutPath "$INSTDIR"
  File "${STAGE}\Tavorin.exe"
  File "${STAGE}\tavorin-cli.exe"
  File "${STAGE}\deployment.json"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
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
  ; What the program wrote into the user's shell: the log-on start and the folder menu entries.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Tavorin"
  DeleteRegKey HKCU "Software\Classes\Directory\shell\Tavorin"
  DeleteRegKey HKCU "Software\Classes\Directory\Background\shell\Tavorin"
  Delete "$SMPROGRAMS\Tavorin.lnk"
  Delete "$PROFILE\Desktop\Tavorin.lnk"
  ; The program and what an update leaves beside it.
  Delete "$INSTDIR\Tavorin.exe"
  Delete "$INSTDIR\Tavorin.exe.old"
  Delete "$INSTDIR\Tavorin.exe.new"
  Delete "$INSTDIR\tavorin-cli.exe"
  Delete "$INSTDIR\deployment.json"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The user's settings, projects list and log stay unless the user says otherwise (a silent
  ; uninstall keeps them).
  IfFileExists "$APPDATA\tavorin\*.*" 0 settings_done
    MessageBox MB_YESNO|MB_ICONQUESTION \
      "Eliminare anche le impostazioni di Tavorin?$\n$\n$APPDATA\tavorin$\n$\nI progetti sul disco e sul server non vengono toccati." \
      /SD IDNO IDNO settings_done
    RMDir /r "$APPDATA\tavorin"
  settings_done:
SectionEnd

; The Windows installer: makensis -DVERSION=<a.b.c.d> -DSOURCE_DIR=<program folder> -DOUT_FILE=<setup.exe>
; -DICON_FILE=<tarvin.ico> (scripts/build-windows). Installs for all users under Program Files with
; a Start menu entry and an uninstaller, after showing the licences (SOURCE_DIR\licenses). /S
; installs silently; the settings can be given on the command line, for an administrator's
; deployment:
;   tarvin-<version>-setup.exe /S /BackendBaseUrl=https://<ref>.supabase.co /BackendApiKey=<anon key>
; writes them into tarvin.ini. An existing tarvin.ini is kept on reinstall, less the values given.
; A 64-bit installer for the 64-bit program (it needs no 32-bit Windows layer, also under Wine).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

Name "Tarvin"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Tarvin"
InstallDirRegKey HKLM "Software\Tarvin" "InstallDir"
RequestExecutionLevel admin
BrandingText "Tarvin ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1046 "ProductName" "Tarvin"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do Tarvin"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "Copyright (c) 2026 The Tarvin contributors (MIT)"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvin"

!insertmacro MUI_PAGE_LICENSE "${SOURCE_DIR}\licenses\LICENSES.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; Settings given on the command line (/BackendBaseUrl=... /BackendApiKey=...); empty when not given.
Var BackendBaseUrl
Var BackendApiKey

Function .onInit
  ; GetOptions ends a value at the next occurrence of the option's first character: with "/" it
  ; would cut an address at its "//", so the options are looked up as " /Name=", ending at a space
  ; (a value with spaces goes in quotes).
  ${GetParameters} $R0
  StrCpy $R0 " $R0"
  ClearErrors
  ${GetOptions} $R0 " /BackendBaseUrl=" $BackendBaseUrl
  ClearErrors
  ${GetOptions} $R0 " /BackendApiKey=" $BackendApiKey
  ClearErrors
FunctionEnd

Section "Tarvin"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r /x tarvin.ini "${SOURCE_DIR}\*.*"
  SetOverwrite off
  File "${SOURCE_DIR}\tarvin.ini"
  SetOverwrite on
  ; The file's keys sit under [General], where QSettings reads them and these calls write them.
  StrCmp $BackendBaseUrl "" +2
    WriteINIStr "$INSTDIR\tarvin.ini" "General" "BackendBaseUrl" $BackendBaseUrl
  StrCmp $BackendApiKey "" +2
    WriteINIStr "$INSTDIR\tarvin.ini" "General" "BackendApiKey" $BackendApiKey
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Tarvin"
  CreateShortcut "$SMPROGRAMS\Tarvin\Tarvin.lnk" "$INSTDIR\tarvin.exe" "" "$INSTDIR\tarvin.exe" 0
  CreateShortcut "$SMPROGRAMS\Tarvin\Desinstalar o Tarvin.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "Software\Tarvin" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tarvin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvin.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there, by name, never the folder's other contents.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Tarvin\Tarvin.lnk"
  Delete "$SMPROGRAMS\Tarvin\Desinstalar o Tarvin.lnk"
  RMDir "$SMPROGRAMS\Tarvin"

  Delete "$INSTDIR\tarvin.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\tarvin.ini"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\translations"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Tarvin"
SectionEnd

; The Windows installer: makensis -DVERSION=<a.b.c.d> -DSOURCE_DIR=<program folder> -DOUT_FILE=<setup.exe>
; -DICON_FILE=<tarvin.ico> (scripts/build-windows). Installs for all users under Program Files with
; a Start menu entry and an uninstaller, after showing the licences (SOURCE_DIR\licenses). /S
; installs silently.
;
; Settings. The program folder holds only what the installer brings, among it the template
; exemplos\tarvin.ini, which the program does not read. The settings for every user are the
; administrator's file %ProgramData%\tarvin\tarvin.ini, read after a user's own
; %LOCALAPPDATA%\tarvin\tarvin.ini. A deployment can give them on the command line:
;   tarvin-<version>-setup.exe /S /BackendBaseUrl=https://<ref>.supabase.co /BackendApiKey=<anon key>
; writes them into the administrator's file (made from the template when there is none; only the
; values given change in an existing one). Without them no settings file is touched, so an upgrade
; keeps the settings. A tarvin.ini beside the program (which only an earlier version's installer
; or an administrator put there) still comes first, as the program's order says: the values given
; go into it then. The earlier installer's untouched template there (empty values, which would
; hide the administrator's file) is removed.
; The uninstaller removes what the installer put in place, by name; the administrator's file only
; when the installer made it and nobody changed it since (its size and modification time are noted
; in the registry when it is written).
; A 64-bit installer for the 64-bit program (it needs no 32-bit Windows layer, also under Wine).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "Tarvin"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Tarvin"
InstallDirRegKey HKLM "Software\Tarvin" "InstallDir"
RequestExecutionLevel admin
BrandingText "Tarvin ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1046 "ProductName" "Tarvin"
VIAddVersionKey /LANG=1046 "CompanyName" "The Tarvin contributors"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do Tarvin"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "Copyright (c) 2026 The Tarvin contributors (MIT)"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"

!define PUBLISHER "The Tarvin contributors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvin"
!define SETTINGS_KEY "Software\Tarvin"

; The last page offers to start the program (a silent install shows no pages, so it starts nothing).
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Executar o Tarvin"
!define MUI_FINISHPAGE_RUN_FUNCTION RunProgram

!insertmacro MUI_PAGE_LICENSE "${SOURCE_DIR}\licenses\LICENSES.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; Settings given on the command line (/BackendBaseUrl=... /BackendApiKey=...); empty when not given.
Var BackendBaseUrl
Var BackendApiKey
; The settings file the values given go into.
Var SettingsFile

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

; The installer runs elevated; the program is started through the shell, as the signed-in user.
Function RunProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\tarvin.exe"'
FunctionEnd

; StampOf <file> <out>: "<size> <modification time>" of a file, the way the uninstaller
; recognises the file the installer wrote.
!macro StampOf file out
  Push $0
  Push $1
  Push $2
  GetFileTime "${file}" $0 $1
  FileOpen $2 "${file}" r
  FileSeek $2 0 END ${out}
  FileClose $2
  StrCpy ${out} "${out} $0:$1"
  Pop $2
  Pop $1
  Pop $0
!macroend

Section "Tarvin"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${SOURCE_DIR}\*.*"

  ; The template that the installer of 1.0.0.2 and earlier left beside the program, untouched
  ; (no address, no key), would hide the administrator's file.
  ${If} ${FileExists} "$INSTDIR\tarvin.ini"
    ReadINIStr $0 "$INSTDIR\tarvin.ini" "General" "BackendBaseUrl"
    ReadINIStr $1 "$INSTDIR\tarvin.ini" "General" "BackendApiKey"
    ${If} "$0$1" == ""
      Delete "$INSTDIR\tarvin.ini"
    ${EndIf}
  ${EndIf}

  ${If} "$BackendBaseUrl$BackendApiKey" != ""
    ${If} ${FileExists} "$INSTDIR\tarvin.ini"
      StrCpy $SettingsFile "$INSTDIR\tarvin.ini"
    ${Else}
      StrCpy $SettingsFile "$APPDATA\tarvin\tarvin.ini"
    ${EndIf}
    ; The file counts as the installer's when it makes it, or when it is still as it left it.
    ReadRegStr $2 HKLM "${SETTINGS_KEY}" "SettingsStamp"
    StrCpy $3 ""
    ${If} ${FileExists} $SettingsFile
      !insertmacro StampOf $SettingsFile $3
    ${Else}
      CreateDirectory "$APPDATA\tarvin"
      File "/oname=$SettingsFile" "${SOURCE_DIR}\exemplos\tarvin.ini"
      StrCpy $2 "new"
      StrCpy $3 "new"
    ${EndIf}
    ; The file's keys sit under [General], where QSettings reads them and these calls write them.
    ${If} $BackendBaseUrl != ""
      WriteINIStr $SettingsFile "General" "BackendBaseUrl" $BackendBaseUrl
    ${EndIf}
    ${If} $BackendApiKey != ""
      WriteINIStr $SettingsFile "General" "BackendApiKey" $BackendApiKey
    ${EndIf}
    FlushINI $SettingsFile
    ${If} $2 == $3
    ${AndIf} $SettingsFile == "$APPDATA\tarvin\tarvin.ini"
      !insertmacro StampOf $SettingsFile $4
      WriteRegStr HKLM "${SETTINGS_KEY}" "SettingsStamp" $4
    ${Else}
      DeleteRegValue HKLM "${SETTINGS_KEY}" "SettingsStamp"
    ${EndIf}
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Tarvin"
  CreateShortcut "$SMPROGRAMS\Tarvin\Tarvin.lnk" "$INSTDIR\tarvin.exe" "" "$INSTDIR\tarvin.exe" 0
  CreateShortcut "$SMPROGRAMS\Tarvin\Desinstalar o Tarvin.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  ; The entry in Programs and Features; its size is in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tarvin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvin.exe"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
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
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\translations"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\exemplos\tarvin.ini"
  RMDir "$INSTDIR\exemplos"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ; The administrator's settings file, only when the installer made it and it is as it was left.
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "SettingsStamp"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$APPDATA\tarvin\tarvin.ini"
    !insertmacro StampOf "$APPDATA\tarvin\tarvin.ini" $3
    ${If} $0 == $3
      Delete "$APPDATA\tarvin\tarvin.ini"
      RMDir "$APPDATA\tarvin"
    ${EndIf}
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${SETTINGS_KEY}"
SectionEnd

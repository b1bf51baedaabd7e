; Pelmorix-Setup.exe: puts Pelmorix.dll (and, as an optional part, halvorin.exe) into the 32-bit program folder
; and registers the component by its own DllRegisterServer. Per machine when run with the rights for it, else
; per user (the DLL then registers itself below HKEY_CURRENT_USER\Software\Classes). Built by `make windows`:
;   makensis -DDLL=Pelmorix.dll -DHOST=halvorin.exe -DOUTFILE=Pelmorix-Setup.exe Pelmorix.nsi
; Silent: `Pelmorix-Setup.exe /S [/D=FOLDER]`, `Uninstall.exe /S [/REMOVESETTINGS]`. Exit code 3: the component
; could not be registered or unregistered; 4: the installed version could not be removed first.
Unicode true
RequestExecutionLevel highest
SetCompressor /SOLID lzma
ManifestDPIAware true
; A file that cannot be replaced (a host still has the old DLL loaded) stops the installation; skipping it
; would leave the old DLL registered under the new version's entry.
AllowSkipFiles off

!ifndef DLL | HOST | OUTFILE
  !error "makensis -DDLL=… -DHOST=… -DOUTFILE=… Pelmorix.nsi"
!endif

; The version is the DLL's own, from its version resource.
!getdllversion "${DLL}" DllVersion_
!define VERSION "${DllVersion_1}.${DllVersion_2}.${DllVersion_3}.${DllVersion_4}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelmorix"
!define SETTINGS_KEY "Software\Application Settings\Pelmorix Nilo"
!define PUBLISHER "Pelmorix maintainers"

Name "Pelmorix ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "Pelmorix ${VERSION}"
VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Pelmorix"
VIAddVersionKey /LANG=1033 "FileDescription" "Pelmorix ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

; Calls an entry point of the DLL and leaves its status in $0 ("error" when the DLL or entry cannot be
; loaded). The DLL is freed again, so that it can be deleted.
!macro CallEntry path entry
  StrCpy $0 "error"
  System::Call '"${path}"::${entry}() i .r0 ?u'
!macroend

Var MachineWide

Function ChooseContext
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    SetShellVarContext all
    StrCpy $MachineWide 1
  ${Else}
    SetShellVarContext current
    StrCpy $MachineWide 0
  ${EndIf}
FunctionEnd

Function .onInit
  Call ChooseContext
  ; A folder given with /D= wins; else the folder of the installed version; else the default.
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    ${If} $MachineWide == 1
      StrCpy $INSTDIR "$PROGRAMFILES32\Pelmorix"
    ${Else}
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\Pelmorix"
    ${EndIf}
  ${EndIf}
FunctionEnd

; An installed version is removed by its own uninstaller first, keeping the user's settings, so that its
; registration and files never stay beside the new ones. Installing per machine also removes this user's own
; installation, whose registration would otherwise hide the machine's.
Function RemoveInstalled
  ReadRegStr $1 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  Call RemoveInstallationIn
  ${If} $MachineWide == 1
    ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    Call RemoveInstallationIn
  ${EndIf}
FunctionEnd

; Runs the uninstaller of the installation in the folder $1, if there is one.
Function RemoveInstallationIn
  ${If} $1 == ""
  ${OrIfNot} ${FileExists} "$1\Uninstall.exe"
    Return
  ${EndIf}
  DetailPrint "Removing the installed version in $1"
  ClearErrors
  ExecWait '"$1\Uninstall.exe" /S _?=$1' $2
  ${If} ${Errors}
  ${OrIf} $2 != 0
    MessageBox MB_OK|MB_ICONSTOP "The installed version in $1 could not be removed (exit code $2). Nothing was changed." /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}
  ; Run in place (_?=), the uninstaller cannot delete itself.
  Delete "$1\Uninstall.exe"
  RMDir "$1"
FunctionEnd

; Takes away what this installer has written so far.
Function RollBack
  ${If} ${FileExists} "$INSTDIR\Pelmorix.dll"
    !insertmacro CallEntry "$INSTDIR\Pelmorix.dll" DllUnregisterServer
  ${EndIf}
  Delete "$INSTDIR\Pelmorix.dll"
  Delete "$INSTDIR\halvorin.exe"
  RMDir "$INSTDIR"
FunctionEnd

Section "Pelmorix component" SecComponent
  SectionIn RO
  ; The working folder must not be the program folder, or a failed installation could not remove it.
  SetOutPath "$TEMP"
  Call RemoveInstalled
  SetOutPath "$INSTDIR"
  ClearErrors
  File "/oname=Pelmorix.dll" "${DLL}"
  ${If} ${Errors}
    SetOutPath "$TEMP"
    Call RollBack
    MessageBox MB_OK|MB_ICONSTOP "Pelmorix.dll could not be written to $INSTDIR. Nothing was installed." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  SetOutPath "$TEMP"
  !insertmacro CallEntry "$INSTDIR\Pelmorix.dll" DllRegisterServer
  ${If} $0 == "error"
  ${OrIf} $0 < 0
    ${If} $0 != "error"
      IntFmt $0 "0x%08X" $0
    ${EndIf}
    Call RollBack
    MessageBox MB_OK|MB_ICONSTOP "Pelmorix.dll could not be registered: DllRegisterServer failed ($0). Nothing was installed." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  DetailPrint "Registered $INSTDIR\Pelmorix.dll"
SectionEnd

Section "halvorin.exe, the host on the command line" SecHost
  SetOutPath "$INSTDIR"
  File "/oname=halvorin.exe" "${HOST}"
  SetOutPath "$TEMP"
SectionEnd

Section "-Uninstaller"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Pelmorix"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "-un.Pelmorix"
  SetOutPath "$TEMP"
  ${If} ${FileExists} "$INSTDIR\Pelmorix.dll"
    !insertmacro CallEntry "$INSTDIR\Pelmorix.dll" DllUnregisterServer
    ${If} $0 == "error"
    ${OrIf} $0 < 0
      ${If} $0 != "error"
        IntFmt $0 "0x%08X" $0
      ${EndIf}
      MessageBox MB_OK|MB_ICONSTOP "Pelmorix.dll could not be unregistered: DllUnregisterServer failed ($0). Nothing was removed." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${EndIf}
  ; Only what the installer wrote: a folder holding files of the user's stays.
  Delete "$INSTDIR\Pelmorix.dll"
  Delete "$INSTDIR\halvorin.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Also remove my Pelmorix settings" UnSecSettings
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd

Function un.onInit
  ; Installed per machine, it is removed per machine, which needs the same rights; else it is this user's.
  SetShellVarContext current
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "Pelmorix was installed for all users: removing it needs an administrator." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    SetShellVarContext all
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecSettings}
  ${EndIf}
FunctionEnd

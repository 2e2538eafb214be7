; Kestrune's per-user installer and uninstaller (NSIS): no elevation, %LOCALAPPDATA%\Programs\Kestrune.
;
; tools/release.sh runs it as
;   makensis -DVERSION=1.2.3 -DVERSION_QUAD=1.2.3.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe>
;            -DPREVIEW=<settings_preview.exe>
; STAGE holds Kestrune.exe, LICENSE.txt, PUTTY-LICENCE.txt and README.txt. PREVIEW is the settings
; reader that the installer runs to show a prepared settings file; it is never installed.
; A signed release adds -DSIGN_COMMAND=<tools/sign-exe.sh> -DSIGNED_PLUGINS=<folder>: the
; uninstaller and the installer are signed with it as makensis finishes each of them, and the
; plugin DLLs come from that folder of signed copies.
;
; The installer's own switches besides NSIS's /S and /D=: /INI=<path> names a prepared settings
; file (prepared_settings.nsh).

; 64-bit: Kestrune.exe is, and a 32-bit installer would see the registry through WOW64.
Target amd64-unicode

!include LogicLib.nsh
!include FileFunc.nsh

!ifndef VERSION | VERSION_QUAD | STAGE | OUTFILE | PREVIEW
  !error "define VERSION, VERSION_QUAD, STAGE, OUTFILE and PREVIEW"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune"
!define PUBLISHER "The Kestrune developers"

Name "Kestrune"
Caption "Kestrune ${VERSION} Setup"
OutFile "${OUTFILE}"
; Only the user's own folders and registry are written, so no administrator is needed.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Kestrune"
; An update goes where the last installation went, so the settings file there stays in use.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma

!ifdef SIGN_COMMAND
  ; The installer unpacks the plugins it uses (System.dll) into TEMP and loads them: they are
  ; program files too. A folder added here is searched before NSIS's own.
  !addplugindir /amd64-unicode "${SIGNED_PLUGINS}"
  ; %1 is the file. The uninstaller is signed before it is packed into the installer, so the one
  ; that WriteUninstaller writes carries its signature. A failed signing fails the build.
  !uninstfinalize '"${SIGN_COMMAND}" "%1" "Kestrune Uninstall"' = 0
  !finalize '"${SIGN_COMMAND}" "%1" "Kestrune Setup"' = 0
!endif

ManifestDPIAware true
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "Kestrune"
VIAddVersionKey /LANG=1033 "FileDescription" "Kestrune Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}. MIT License."

; Which prepared settings file is offered, and how (after SetCompressor: it holds functions).
; makensis works in the script's folder.
!include prepared_settings.nsh

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Kestrune"
  SetOutPath "$INSTDIR"
  File "${STAGE}/Kestrune.exe"
  File "${STAGE}/LICENSE.txt"
  File "${STAGE}/PUTTY-LICENCE.txt"
  File "${STAGE}/README.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; A prepared settings file is adopted only when someone means it: see the functions above.
  ${If} $PrepPath != ""
    Call AdoptPreparedSettings
  ${ElseIf} ${FileExists} "$EXEDIR\Kestrune.ini"
    DetailPrint "Ignored the Kestrune.ini beside the installer: a silent installation takes a \
        prepared settings file only when /INI=<path> names it."
  ${EndIf}

  ; A shortcut's working folder is the output path at the moment it is made: the install folder,
  ; which is where Kestrune then keeps Kestrune.ini.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Kestrune.lnk" "$INSTDIR\Kestrune.exe" "" "$INSTDIR\Kestrune.exe" 0 \
      SW_SHOWNORMAL "" "Open the NAS web interface through an SSH tunnel"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kestrune"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Kestrune.exe,0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\Kestrune.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\PUTTY-LICENCE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\install.log"
  Delete "$SMPROGRAMS\Kestrune.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The settings are the user's: they go only when the user says so, never in a silent run.
  ${If} ${FileExists} "$INSTDIR\Kestrune.ini"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Also remove your Kestrune settings (IP address and user name in Kestrune.ini)?" \
        /SD IDNO IDNO keep_settings
    Delete "$INSTDIR\Kestrune.ini"
  keep_settings:
  ${EndIf}

  Delete "$INSTDIR\Uninstall.exe"
  ; Not recursive: a folder that still holds the settings or files of the user's own stays.
  RMDir "$INSTDIR"
SectionEnd

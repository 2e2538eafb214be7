; The installer's prepared settings file: which one is offered, what is shown of it, its adoption.
;
; Downloads folders take files unasked, so a Kestrune.ini beside setup.exe may come from anyone. A
; settings file decides which SSH host Kestrune connects to and which host key it trusts; it is
; adopted only when someone means it:
;   - /INI=<path> names it (silent or not), or it lies beside the installer in an interactive run;
;   - an interactive run shows what Kestrune will use of it and asks; a silent one takes only the
;     /INI= file;
;   - a settings file already in the install folder is never replaced (CopyFileW fails if it exists).
; What is shown is read by Kestrune's own code: settings_preview.exe (platform/win32), built from
; the functions the program reads its settings with, is packed into the installer (never
; installed), run from the private plugins folder, and writes one line per value to a UTF-16 file
; there (app/settings_preview.h); this script only shows those lines. Hostile strings never enter
; a System::Call definition: they are passed through registers.

!include LogicLib.nsh
!include FileFunc.nsh

!ifndef PREVIEW
  !error "define PREVIEW: the settings_preview.exe to pack into the installer"
!endif

; Beyond these many values (pins are one value each) the rest is counted, so that the question
; still fits on a screen. A value is at most 120 characters, cut by the reader with a mark.
!define SHOW_LINES_MAX 24
; A settings file has a handful of lines.
!define PREPARED_MAX_KB 64
!define /math PREPARED_MAX_BYTES ${PREPARED_MAX_KB} * 1024
; The lines shown and the question are assembled in buffers of their own (bytes), since
; together they may pass the 1024 characters of an NSIS string. 24 lines of 120 characters with
; their marks, the path and the text fill less than half of either.
!define /math LINES_BYTES 8192 * 2
!define /math QUESTION_BYTES 16384 * 2

Var PrepPath       ; the prepared settings file offered, or empty
Var PrepNamed      ; 1 when /INI= named it
Var PrepCopy       ; the private copy that is read, shown and installed
Var PrepError      ; why the file cannot be shown, or empty
Var PrepLinesBuf   ; the values to show, each line ending in CR LF (a buffer)
Var PrepKeyFile    ; the keyfile entry's value, as Kestrune reads it, or empty
Var PrepKeyBad     ; why the key file's name cannot be used, or empty

; $1: the value of the first argument "/INI=<path>" (any case), or empty. Windows' own splitting
; of the command line accepts both /INI="C:\a b\x.ini" (as typed in a console) and
; "/INI=C:\a b\x.ini" (as programs that quote every argument pass it).
Function IniSwitch
  StrCpy $1 ""
  System::Call "kernel32::GetCommandLineW() p .r2"
  System::Call "shell32::CommandLineToArgvW(p r2, *i .r3) p .r2"
  ${If} $2 P<> 0
    ${For} $4 1 $3
      ${If} $4 < $3
      ${AndIf} $1 == ""
        IntPtrOp $5 $4 * ${NSIS_PTR_SIZE}
        IntPtrOp $5 $2 + $5
        System::Call "*$5(w .r6)"
        StrCpy $7 $6 5
        ${If} $7 == "/INI="
          StrCpy $1 $6 "" 5
        ${EndIf}
      ${EndIf}
    ${Next}
    System::Call "kernel32::LocalFree(p r2)"
  ${EndIf}
FunctionEnd

Function .onInit
  Call IniSwitch
  ${If} $1 != ""
    ; Relative to the folder the installer was started from, as a command line means it.
    StrCpy $R2 $1
    Call FullPath
    StrCpy $PrepPath $R2
    ${If} $PrepPath == ""
      StrCpy $PrepPath $1
    ${EndIf}
    StrCpy $PrepNamed 1
  ${ElseIfNot} ${Silent}
  ${AndIf} ${FileExists} "$EXEDIR\Kestrune.ini"
    StrCpy $PrepPath "$EXEDIR\Kestrune.ini"
  ${EndIf}
FunctionEnd

; Runs the settings reader on $PrepCopy: fills $PrepLinesBuf, sets $PrepKeyFile, $PrepKeyBad, or
; $PrepError.
Function ReadPrepared
  StrCpy $PrepError ""
  StrCpy $PrepKeyFile ""
  StrCpy $PrepKeyBad ""
  ClearErrors
  FileOpen $R3 $PrepCopy r
  ${If} ${Errors}
    StrCpy $PrepError "it cannot be read"
    Return
  ${EndIf}
  FileSeek $R3 0 END $R4
  FileClose $R3
  ${If} $R4 > ${PREPARED_MAX_BYTES}
    StrCpy $PrepError "it is larger than a settings file can be (${PREPARED_MAX_KB} KB), too large to show"
    Return
  ${EndIf}

  File "/oname=$PLUGINSDIR\settings_preview.exe" "${PREVIEW}"
  StrCpy $R5 "$PLUGINSDIR\preview.txt"
  Delete $R5
  ; Exit code 0: read; 1: the file cannot be read, and the output says why. Anything else, or
  ; "error" when Windows refused to start it (a policy against programs in TEMP), means that the
  ; reader could not do its work, and then nothing is adopted.
  nsExec::Exec '"$PLUGINSDIR\settings_preview.exe" "$PrepCopy" "$R5"'
  Pop $R6
  StrCpy $R9 0  ; 1 once the reader's output is open, after its byte-order mark
  ${If} $R6 S== "0"
  ${OrIf} $R6 S== "1"
    ClearErrors
    FileOpen $R3 $R5 r
    ${IfNot} ${Errors}
      FileReadWord $R3 $R4
      ${If} ${Errors}
      ${OrIf} $R4 <> 0xFEFF
        FileClose $R3
      ${Else}
        StrCpy $R9 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $R9 <> 1
    StrCpy $PrepError "the installer could not run its settings reader, which shows what \
        Kestrune would use of it (result: $R6)"
    Return
  ${EndIf}

  StrCpy $R7 0  ; values shown
  StrCpy $R8 0  ; values not shown
  ${Do}
    ClearErrors
    FileReadUTF16LE $R3 $1
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    StrCpy $2 $1 2 -2
    ${If} $2 == "$\r$\n"
      StrCpy $1 $1 -2
    ${EndIf}
    StrCpy $2 $1 1    ; what the line is
    StrCpy $3 $1 1 1  ; its mark
    StrCpy $4 $1 "" 2 ; the rest
    ${If} $2 S== "e"
      StrCpy $PrepError "it cannot be read ($4)"
    ${ElseIf} $2 S== "k"
      ${If} $3 S== "-"
        StrCpy $PrepKeyFile $4
      ${ElseIf} $3 S== "L"
        StrCpy $PrepKeyFile "?"
        StrCpy $PrepKeyBad "it is too long"
      ${Else}
        StrCpy $PrepKeyFile "?"
        StrCpy $PrepKeyBad "it holds a control character"
      ${EndIf}
    ${ElseIf} $R7 >= ${SHOW_LINES_MAX}
      IntOp $R8 $R8 + 1
    ${Else}
      ${If} $2 S== "d"
        StrCpy $5 $4 1 -1
        ${If} $5 S== "="
          StrCpy $4 "$4 [default: none]"
        ${Else}
          StrCpy $4 "$4 [default]"
        ${EndIf}
      ${ElseIf} $2 S== "i"
        StrCpy $4 "$4 [not valid: Kestrune refuses it]"
      ${EndIf}
      ${If} $3 S== "+"
        StrCpy $4 "$4 [value cut here]"
      ${EndIf}
      StrCpy $1 "$4$\r$\n"
      System::Call "kernel32::lstrcatW(p $PrepLinesBuf, w r1)"
      IntOp $R7 $R7 + 1
    ${EndIf}
  ${Loop}
  FileClose $R3
  ${If} $R6 S!= "0"
  ${AndIf} $PrepError == ""
    StrCpy $PrepError "it cannot be read"
  ${EndIf}
  ${If} $R8 > 0
    StrCpy $1 "[$R8 more values not shown]$\r$\n"
    System::Call "kernel32::lstrcatW(p $PrepLinesBuf, w r1)"
  ${EndIf}
FunctionEnd

; Asks whether to adopt the prepared file; $0 is 1 for Yes. The question is assembled in a buffer
; of its own, since the path, the lines and the text together may pass NSIS's 1024 characters.
Function AskPrepared
  System::Alloc ${QUESTION_BYTES}
  Pop $R9
  ${If} $PrepNamed = 1
    StrCpy $R8 "/INI= names this settings file for Kestrune:$\r$\n"
  ${Else}
    StrCpy $R8 "A settings file for Kestrune lies beside the installer:$\r$\n"
  ${EndIf}
  System::Call "kernel32::lstrcatW(p R9, w R8)"
  StrCpy $R8 "$PrepPath$\r$\n$\r$\n"
  System::Call "kernel32::lstrcatW(p R9, w R8)"
  StrCpy $R8 "What Kestrune will use of it, read as Kestrune reads it:$\r$\n$\r$\n"
  System::Call "kernel32::lstrcatW(p R9, w R8)"
  System::Call "kernel32::lstrcatW(p R9, p $PrepLinesBuf)"
  StrCpy $R8 "$\r$\nUse it as your Kestrune settings? It decides which SSH host Kestrune \
      connects to and which host key it trusts. Answer No if you do not know who put it there."
  System::Call "kernel32::lstrcatW(p R9, w R8)"
  StrCpy $R8 "Kestrune ${VERSION} Setup"
  System::Call "user32::MessageBoxW(p $HWNDPARENT, p R9, w R8, i 0x124) i .r1"  ; Yes/No, ?, No
  System::Free $R9
  StrCpy $0 0
  ${If} $1 = 6  ; IDYES
    StrCpy $0 1
  ${EndIf}
FunctionEnd

; What became of the prepared files goes to the details. A silent run shows none, so there it
; also goes to install.log in the install folder, where NSIS's own log would be (Debian's makensis
; is built without it): UTF-16LE with a byte order mark, as paths may hold any character.
!macro PrepDetail text
  DetailPrint "${text}"
  ${If} ${Silent}
    Push "${text}"
    Call PrepLogLine
  ${EndIf}
!macroend
!define PrepDetail "!insertmacro PrepDetail"

Function PrepLogLine
  Exch $0
  Push $1
  Push $2
  ClearErrors
  FileOpen $1 "$INSTDIR\install.log" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END $2
    ${If} $2 = 0
      FileWriteWord $1 0xFEFF
    ${EndIf}
    FileWriteUTF16LE $1 "$0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function AdoptPreparedSettings
  System::Alloc ${LINES_BYTES}
  Pop $PrepLinesBuf
  Call AdoptPrepared
  System::Free $PrepLinesBuf
FunctionEnd

Function AdoptPrepared
  ${If} ${FileExists} "$INSTDIR\Kestrune.ini"
    ${PrepDetail} "Kept the settings file in $INSTDIR; $PrepPath was not used."
    Return
  ${EndIf}
  ${IfNot} ${FileExists} $PrepPath
    MessageBox MB_OK|MB_ICONEXCLAMATION "There is no settings file $PrepPath. Kestrune was \
        installed without settings." /SD IDOK
    ${PrepDetail} "There is no settings file $PrepPath."
    Return
  ${EndIf}
  ; A private copy: what is shown is what is installed, whatever happens to the original.
  InitPluginsDir
  StrCpy $PrepCopy "$PLUGINSDIR\prepared.ini"
  StrCpy $R0 $PrepPath
  StrCpy $R1 $PrepCopy
  System::Call "kernel32::CopyFileW(w R0, w R1, i 0) i .r0"
  ${If} $0 = 0
    StrCpy $PrepError "it cannot be read"
  ${Else}
    SetFileAttributes $PrepCopy NORMAL
    Call ReadPrepared
  ${EndIf}
  ${If} $PrepError != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "The settings file $PrepPath was not used: $PrepError. \
        Kestrune was installed without settings." /SD IDOK
    ${PrepDetail} "The settings file $PrepPath was not used: $PrepError."
    Return
  ${EndIf}
  ${IfNot} ${Silent}
    Call AskPrepared
    ${If} $0 <> 1
      ${PrepDetail} "The settings file $PrepPath was not used: you answered No."
      Return
    ${EndIf}
  ${EndIf}
  ; Fails when a settings file has appeared meanwhile: it is never replaced.
  StrCpy $R0 $PrepCopy
  StrCpy $R1 "$INSTDIR\Kestrune.ini"
  System::Call "kernel32::CopyFileW(w R0, w R1, i 1) i .r0"
  ${If} $0 = 0
    ${PrepDetail} "The settings file $PrepPath was not installed; the install folder's stays."
    Return
  ${EndIf}
  ; Kestrune saves the file when it closes: a read-only original must not make it read-only.
  SetFileAttributes "$INSTDIR\Kestrune.ini" NORMAL
  ${PrepDetail} "Installed the settings file $PrepPath as $INSTDIR\Kestrune.ini."
  Call InstallKeyFile
FunctionEnd

; $R2 made absolute and resolved ("..", "."), as Windows opens it; NSIS's GetFullPathName
; wants the file to exist.
Function FullPath
  System::Call "kernel32::GetFullPathNameW(w R2, i ${NSIS_MAX_STRLEN}, w .R2, p 0) i .r0"
  ${If} $0 = 0
  ${OrIf} $0 >= ${NSIS_MAX_STRLEN}
    StrCpy $R2 ""
  ${EndIf}
FunctionEnd

; A relative keyfile is taken from the install folder, where Kestrune runs: it goes there from
; beside the prepared file. An absolute one is the user's to place.
Function InstallKeyFile
  ${If} $PrepKeyFile == ""
    Return
  ${EndIf}
  ${If} $PrepKeyBad == ""
    StrCpy $1 $PrepKeyFile 1
    ${If} $1 == "\"
    ${OrIf} $1 == "/"
      ${PrepDetail} "The key file $PrepKeyFile is not inside the install folder; it was not installed."
      Return
    ${EndIf}
    ; A colon is a drive or a stream: not a path inside the install folder either.
    StrLen $2 $PrepKeyFile
    ${For} $3 0 $2
      StrCpy $4 $PrepKeyFile 1 $3
      ${If} $4 == ":"
        ${PrepDetail} "The key file $PrepKeyFile is not inside the install folder; it was not installed."
        Return
      ${EndIf}
    ${Next}
    StrCpy $R2 "$INSTDIR\$PrepKeyFile"
    Call FullPath
    StrCpy $R1 $R2
    StrLen $2 "$INSTDIR\"
    StrCpy $3 $R1 $2
    ; Only a PuTTY key, which is all Kestrune can use: any other name could put a program
    ; library (version.dll) beside Kestrune.exe, which Windows would load from there.
    StrCpy $4 $R1 4 -4
    ${If} $3 != "$INSTDIR\"
      StrCpy $PrepKeyBad "it leads out of the install folder"
    ${ElseIf} $4 != ".ppk"
      StrCpy $PrepKeyBad "only a PuTTY key file (.ppk) is installed with the settings"
    ${EndIf}
  ${EndIf}
  ${If} $PrepKeyBad != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "The key file that the settings file names was not \
        installed: $PrepKeyBad." /SD IDOK
    ${PrepDetail} "The key file that the settings file names was not installed: $PrepKeyBad."
    Return
  ${EndIf}
  ${GetParent} $PrepPath $2
  StrCpy $R2 "$2\$PrepKeyFile"
  Call FullPath
  StrCpy $R0 $R2
  ${If} $R0 == ""
  ${OrIfNot} ${FileExists} $R0
  ${OrIf} ${FileExists} "$R0\*.*"
    MessageBox MB_OK|MB_ICONEXCLAMATION "The key file $PrepKeyFile that the settings file names \
        is missing: there is no $2\$PrepKeyFile. Copy it to $R1, or Kestrune cannot log in \
        with it." /SD IDOK
    ${PrepDetail} "The key file $PrepKeyFile is missing: there is no $2\$PrepKeyFile."
    Return
  ${EndIf}
  ${GetParent} $R1 $3
  CreateDirectory $3
  System::Call "kernel32::CopyFileW(w R0, w R1, i 1) i .r0"
  ${If} $0 = 0
    ${If} ${FileExists} $R1
      ${PrepDetail} "Kept the key file $R1 that was there."
    ${Else}
      MessageBox MB_OK|MB_ICONEXCLAMATION "The key file $R0 could not be copied to $R1." /SD IDOK
      ${PrepDetail} "The key file $R0 could not be copied to $R1."
    ${EndIf}
    Return
  ${EndIf}
  SetFileAttributes $R1 NORMAL
  ${PrepDetail} "Installed the key file $R0 as $R1."
FunctionEnd

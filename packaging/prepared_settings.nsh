; The installer's prepared settings file: which one is offered, what is shown of it, its adoption.
;
; Downloads folders take files unasked, so a Kestrune.ini beside setup.exe may come from anyone. A
; settings file decides which SSH host Kestrune connects to and which host key it trusts; it is
; adopted only when someone means it:
;   - /INI=<path> names it (silent or not), or it lies beside the installer in an interactive run;
;   - an interactive run shows its [raspi] lines and asks; a silent one takes only the /INI= file;
;   - a settings file already in the install folder is never replaced (CopyFileW fails if it exists).
; NSIS's INI reader does not read the file the way Kestrune does (settings/ini_document.cpp), so
; the file is read here unit by unit with Kestrune's rules: a UTF-16 LE or BE byte-order mark,
; else UTF-8 with or without one; CR, LF and CR LF end lines; characters 0 to 32 are trimmed from
; both ends; a header is a trimmed line "[...]" whose name equals "raspi" apart from the case of
; A to Z; only the first such section counts, up to the next header. Hostile strings never enter a
; System::Call definition: they are passed through registers.

!include LogicLib.nsh
!include FileFunc.nsh

; Beyond these, a line or the section is cut, with a mark, so that no NSIS string overflows and
; the question still fits on a screen.
!define SHOW_LINE_MAX 120
!define SHOW_LINES_MAX 24
; A settings file has a handful of lines; reading is a loop of NSIS instructions per character,
; which took 13 s for 250 KB under Wine 8.0.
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
Var PrepLinesBuf   ; the [raspi] lines to show, each ending in CR LF (a buffer)
Var PrepSection    ; 1 once the [raspi] section was found
Var PrepKeyFile    ; the first keyfile entry's value, as Kestrune reads it
Var PrepKeyFound   ; 1 once that entry was found
Var PrepKeyBad     ; why the key file's name cannot be used, or empty
; The reader's state over one file, and over its current line.
Var RdHandle
Var RdSwap         ; 1: UTF-16 big-endian
Var RdState        ; 0 before the section, 1 inside it, 2 past it
Var RdUnit
Var RdShownLines
Var RdMoreLines
Var LnCount        ; units since the first one that is not trimmed
Var LnTrimmed      ; LnCount at the last unit that is not trimmed
Var LnFirst
Var LnLast
Var LnHead         ; the first 8 units, folded (see FoldUnit)
Var LnShown
Var LnShownLen
Var LnShownKeep
Var LnCut
Var LnEquals       ; 1 once the line's first "=" was seen
Var LnName         ; the folded name before "=" up to its last unit that is not trimmed
Var LnNameBlanks   ; trimmed units since then
Var LnIsKey        ; 1: this line is the first keyfile entry
Var LnValue
Var LnValueClass   ; per unit of LnValue: "c" control (0-31), " " blank, "x" other
Var LnValueKeep
Var LnFold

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

; $LnFold: $RdUnit as one character for name matching: A-Z in lower case, 0-32 as a blank,
; printable ASCII as itself, anything else "#" (no name Kestrune reads contains it).
Function FoldUnit
  ${If} $RdUnit <= 32
    StrCpy $LnFold " "
  ${ElseIf} $RdUnit >= 127
    StrCpy $LnFold "#"
  ${ElseIf} $RdUnit >= 65
  ${AndIf} $RdUnit <= 90
    IntOp $LnFold $RdUnit + 32
    IntFmt $LnFold "%c" $LnFold
  ${Else}
    IntFmt $LnFold "%c" $RdUnit
  ${EndIf}
FunctionEnd

; Sets $0 to 1 when $RdUnit is shown: control characters (C0, DEL, C1), and the format and
; separator characters that reorder, hide or break the text a user reads, are removed.
Function IsShownUnit
  StrCpy $0 1
  ${If} $RdUnit < 32
  ${OrIf} $RdUnit = 0x061C
  ${OrIf} $RdUnit = 0x180E
  ${OrIf} $RdUnit = 0xFEFF
    StrCpy $0 0
  ${ElseIf} $RdUnit >= 127
  ${AndIf} $RdUnit <= 159
    StrCpy $0 0
  ${ElseIf} $RdUnit >= 0x200B
  ${AndIf} $RdUnit <= 0x200F
    StrCpy $0 0
  ${ElseIf} $RdUnit >= 0x2028
  ${AndIf} $RdUnit <= 0x202E
    StrCpy $0 0
  ${ElseIf} $RdUnit >= 0x2060
  ${AndIf} $RdUnit <= 0x206F
    StrCpy $0 0
  ${ElseIf} $RdUnit >= 0xFFF9
  ${AndIf} $RdUnit <= 0xFFFB
    StrCpy $0 0
  ${EndIf}
FunctionEnd

Function StartLine
  StrCpy $LnCount 0
  StrCpy $LnTrimmed 0
  StrCpy $LnFirst 0
  StrCpy $LnLast 0
  StrCpy $LnHead ""
  StrCpy $LnShown ""
  StrCpy $LnShownLen 0
  StrCpy $LnShownKeep 0
  StrCpy $LnCut 0
  StrCpy $LnEquals 0
  StrCpy $LnName ""
  StrCpy $LnNameBlanks 0
  StrCpy $LnIsKey 0
  StrCpy $LnValue ""
  StrCpy $LnValueClass ""
  StrCpy $LnValueKeep 0
FunctionEnd

; One unit of the current line.
Function TakeUnit
  ${If} $LnCount = 0
  ${AndIf} $RdUnit <= 32
    Return  ; leading characters that Kestrune trims
  ${EndIf}
  IntOp $LnCount $LnCount + 1
  ${If} $LnCount = 1
    StrCpy $LnFirst $RdUnit
  ${EndIf}
  ${If} $RdUnit > 32
    StrCpy $LnTrimmed $LnCount
    StrCpy $LnLast $RdUnit
  ${EndIf}
  ${If} $LnCount <= 8
    Call FoldUnit
    StrCpy $LnHead "$LnHead$LnFold"
  ${EndIf}
  ${If} $RdState <> 1
    Return  ; outside the section only headers matter
  ${EndIf}

  ; The entry's name, then the keyfile entry's value.
  ${If} $LnEquals = 0
    ${If} $RdUnit = 61  ; "="
      StrCpy $LnEquals 1
      ${If} $LnName S== "keyfile"
      ${AndIf} $PrepKeyFound <> 1
        StrCpy $LnIsKey 1
        StrCpy $PrepKeyFound 1
      ${EndIf}
    ${ElseIf} $RdUnit <= 32
      IntOp $LnNameBlanks $LnNameBlanks + 1
    ${ElseIf} $LnName != "#"
      StrLen $1 $LnName
      IntOp $1 $1 + $LnNameBlanks
      ${If} $1 < 16
        ${For} $1 1 $LnNameBlanks
          StrCpy $LnName "$LnName "
        ${Next}
        Call FoldUnit
        StrCpy $LnName "$LnName$LnFold"
      ${Else}
        StrCpy $LnName "#"  ; longer than any name Kestrune reads
      ${EndIf}
      StrCpy $LnNameBlanks 0
    ${EndIf}
  ${ElseIf} $LnIsKey = 1
  ${AndIf} $PrepKeyBad == ""
    ${If} $LnValue == ""
    ${AndIf} $RdUnit <= 32
      ; leading characters of the value, which Kestrune trims
    ${Else}
      StrLen $1 $LnValue
      ${If} $1 >= 900
        StrCpy $PrepKeyBad "it is too long"
      ${ElseIf} $RdUnit = 0
        StrCpy $LnValue "$LnValue?"  ; keeps LnValue and LnValueClass aligned
        StrCpy $2 "c"
        StrCpy $LnValueClass "$LnValueClass$2"
      ${Else}
        IntFmt $2 "%c" $RdUnit
        StrCpy $LnValue "$LnValue$2"
        ${If} $RdUnit < 32
          StrCpy $2 "c"
        ${ElseIf} $RdUnit = 32
          StrCpy $2 " "
        ${Else}
          StrCpy $2 "x"
        ${EndIf}
        StrCpy $LnValueClass "$LnValueClass$2"
      ${EndIf}
      ${If} $RdUnit > 32
        StrLen $LnValueKeep $LnValue
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ; What is shown of the line.
  ${If} $RdShownLines >= ${SHOW_LINES_MAX}
  ${OrIf} $LnCut = 1
    Return
  ${EndIf}
  Call IsShownUnit
  ${If} $0 = 1
    ${If} $LnShownLen < ${SHOW_LINE_MAX}
      IntFmt $1 "%c" $RdUnit
      StrCpy $LnShown "$LnShown$1"
      IntOp $LnShownLen $LnShownLen + 1
    ${Else}
      StrCpy $LnCut 1
      StrCpy $LnShownKeep $LnShownLen
      Return
    ${EndIf}
  ${EndIf}
  ${If} $RdUnit > 32
    StrCpy $LnShownKeep $LnShownLen
  ${EndIf}
FunctionEnd

; The keyfile entry's value as Kestrune reads it: trimmed, one pair of matching quotes removed,
; trimmed again. $LnValue and $LnValueClass are trimmed together.
Function FinishKeyValue
  StrCpy $LnValue $LnValue $LnValueKeep
  StrCpy $LnValueClass $LnValueClass $LnValueKeep
  StrLen $1 $LnValue
  StrCpy $2 $LnValue 1
  StrCpy $3 $LnValue 1 -1
  ${If} $1 >= 2
  ${AndIf} $2 S== $3
    ${If} $2 S== '"'
    ${OrIf} $2 S== "'"
      StrCpy $LnValue $LnValue -1 1
      StrCpy $LnValueClass $LnValueClass -1 1
    ${EndIf}
  ${EndIf}
  ${DoWhile} $LnValueClass != ""
    StrCpy $2 $LnValueClass 1
    ${If} $2 S== "x"
      ${Break}
    ${EndIf}
    StrCpy $LnValue $LnValue "" 1
    StrCpy $LnValueClass $LnValueClass "" 1
  ${Loop}
  ${DoWhile} $LnValueClass != ""
    StrCpy $2 $LnValueClass 1 -1
    ${If} $2 S== "x"
      ${Break}
    ${EndIf}
    StrCpy $LnValue $LnValue -1
    StrCpy $LnValueClass $LnValueClass -1
  ${Loop}
  ; A control character inside the name: no Windows path holds one.
  StrLen $1 $LnValueClass
  ${For} $2 0 $1
    StrCpy $3 $LnValueClass 1 $2
    ${If} $3 S== "c"
    ${AndIf} $PrepKeyBad == ""
      StrCpy $PrepKeyBad "it holds a control character"
    ${EndIf}
  ${Next}
  StrCpy $PrepKeyFile $LnValue
FunctionEnd

Function EndLine
  ${If} $LnTrimmed > 0
    ${If} $LnFirst = 91  ; "["
    ${AndIf} $LnLast = 93  ; "]"
    ${AndIf} $LnTrimmed >= 2
      ; A header: the first [raspi] section begins, or the section ends at any header.
      StrCpy $1 $LnHead 7
      ${If} $RdState = 1
        StrCpy $RdState 2
      ${ElseIf} $RdState = 0
      ${AndIf} $LnTrimmed = 7
      ${AndIf} $1 S== "[raspi]"
        StrCpy $RdState 1
        StrCpy $PrepSection 1
      ${EndIf}
    ${ElseIf} $RdState = 1
      ${If} $LnIsKey = 1
        Call FinishKeyValue
      ${EndIf}
      ${If} $RdShownLines < ${SHOW_LINES_MAX}
        StrCpy $LnShown $LnShown $LnShownKeep
        ${If} $LnCut = 1
          StrCpy $LnShown "$LnShown [line cut here]"
        ${EndIf}
        StrCpy $1 "$LnShown$\r$\n"
        System::Call "kernel32::lstrcatW(p $PrepLinesBuf, w r1)"
        IntOp $RdShownLines $RdShownLines + 1
      ${Else}
        IntOp $RdMoreLines $RdMoreLines + 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Call StartLine
FunctionEnd

; Reads $PrepCopy: fills $PrepLinesBuf, sets $PrepSection, $PrepKeyFile, $PrepKeyBad, or
; $PrepError.
Function ReadPrepared
  StrCpy $PrepError ""
  StrCpy $PrepSection 0
  StrCpy $PrepKeyFile ""
  StrCpy $PrepKeyFound 0
  StrCpy $PrepKeyBad ""
  StrCpy $RdState 0
  StrCpy $RdSwap 0
  StrCpy $RdShownLines 0
  StrCpy $RdMoreLines 0
  ClearErrors
  FileOpen $RdHandle $PrepCopy r
  ${If} ${Errors}
    StrCpy $PrepError "it cannot be read"
    Return
  ${EndIf}
  FileSeek $RdHandle 0 END $5
  ${If} $5 > ${PREPARED_MAX_BYTES}
    FileClose $RdHandle
    StrCpy $PrepError "it is larger than a settings file can be (${PREPARED_MAX_KB} KB), too large to show"
    Return
  ${EndIf}
  FileSeek $RdHandle 0 SET
  ClearErrors
  FileReadByte $RdHandle $1
  FileReadByte $RdHandle $2
  FileReadByte $RdHandle $3
  ${If} $1 = 0xFF
  ${AndIf} $2 = 0xFE
    FileSeek $RdHandle 2 SET
  ${ElseIf} $1 = 0xFE
  ${AndIf} $2 = 0xFF
    FileSeek $RdHandle 2 SET
    StrCpy $RdSwap 1
  ${Else}
    ; UTF-8, after its byte-order mark if any: Windows converts it to UTF-16 LE, a file that
    ; is then read like any other. Invalid bytes become U+FFFD; CR, LF, "[", "]" and "=" are
    ; single bytes in UTF-8 and never part of another character, so the lines stay as they are.
    StrCpy $4 0
    ${If} $1 = 0xEF
    ${AndIf} $2 = 0xBB
    ${AndIf} $3 = 0xBF
      StrCpy $4 3
    ${EndIf}
    IntOp $5 $5 - $4
    FileSeek $RdHandle $4 SET
    StrCpy $6 0
    StrCpy $7 0
    StrCpy $8 0
    ${If} $5 > 0
      System::Alloc $5
      Pop $6
      System::Call "kernel32::ReadFile(p $RdHandle, p r6, i r5, *i .r9, p 0) i .r0"
      ${If} $0 = 0
      ${OrIf} $9 <> $5
        StrCpy $PrepError "it cannot be read"
      ${Else}
        System::Call "kernel32::MultiByteToWideChar(i 65001, i 0, p r6, i r5, p 0, i 0) i .r8"
        IntOp $0 $8 * 2
        System::Alloc $0
        Pop $7
        System::Call "kernel32::MultiByteToWideChar(i 65001, i 0, p r6, i r5, p r7, i r8) i .r8"
      ${EndIf}
    ${EndIf}
    FileClose $RdHandle
    ${If} $PrepError == ""
      ClearErrors
      FileOpen $RdHandle "$PrepCopy.utf16" w
      ${If} ${Errors}
        StrCpy $PrepError "no copy of it could be made in TEMP"
      ${ElseIf} $8 > 0
        IntOp $0 $8 * 2
        System::Call "kernel32::WriteFile(p $RdHandle, p r7, i r0, *i .r9, p 0) i .r1"
        ${If} $1 = 0
        ${OrIf} $9 <> $0
          StrCpy $PrepError "no copy of it could be made in TEMP"
        ${EndIf}
      ${EndIf}
      FileClose $RdHandle
    ${EndIf}
    ${If} $6 <> 0
      System::Free $6
    ${EndIf}
    ${If} $7 <> 0
      System::Free $7
    ${EndIf}
    ${If} $PrepError != ""
      Return
    ${EndIf}
    FileOpen $RdHandle "$PrepCopy.utf16" r
  ${EndIf}

  Call StartLine
  ${Do}
    ClearErrors
    FileReadWord $RdHandle $RdUnit
    ${If} ${Errors}
      ; An odd last byte of a UTF-16 file is no character: Kestrune drops it too.
      Call EndLine
      ${Break}
    ${EndIf}
    ${If} $RdSwap = 1
      IntOp $0 $RdUnit >> 8
      IntOp $RdUnit $RdUnit & 0xFF
      IntOp $RdUnit $RdUnit << 8
      IntOp $RdUnit $RdUnit | $0
    ${EndIf}
    ${If} $RdUnit = 13
    ${OrIf} $RdUnit = 10
      ; Empty lines in between (CR LF, LF CR, ...) are trimmed to nothing and count for nothing.
      Call EndLine
    ${Else}
      Call TakeUnit
    ${EndIf}
  ${LoopUntil} $RdState = 2
  FileClose $RdHandle
  ${If} $RdMoreLines > 0
    StrCpy $1 "[$RdMoreLines more lines not shown]$\r$\n"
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
  ${If} $PrepSection = 1
    StrCpy $R8 "Its [raspi] section, as it stands in the file:$\r$\n$\r$\n"
    System::Call "kernel32::lstrcatW(p R9, w R8)"
    System::Call "kernel32::lstrcatW(p R9, p $PrepLinesBuf)"
  ${Else}
    StrCpy $R8 "It has no [raspi] section: Kestrune reads nothing from it.$\r$\n"
    System::Call "kernel32::lstrcatW(p R9, w R8)"
  ${EndIf}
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

Function AdoptPreparedSettings
  System::Alloc ${LINES_BYTES}
  Pop $PrepLinesBuf
  Call AdoptPrepared
  System::Free $PrepLinesBuf
FunctionEnd

Function AdoptPrepared
  ${If} ${FileExists} "$INSTDIR\Kestrune.ini"
    DetailPrint "Kept the settings file in $INSTDIR; $PrepPath was not used."
    Return
  ${EndIf}
  ${IfNot} ${FileExists} $PrepPath
    MessageBox MB_OK|MB_ICONEXCLAMATION "There is no settings file $PrepPath. Kestrune was \
        installed without settings." /SD IDOK
    DetailPrint "There is no settings file $PrepPath."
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
    DetailPrint "The settings file $PrepPath was not used: $PrepError."
    Return
  ${EndIf}
  ${IfNot} ${Silent}
    Call AskPrepared
    ${If} $0 <> 1
      DetailPrint "The settings file $PrepPath was not used: you answered No."
      Return
    ${EndIf}
  ${EndIf}
  ; Fails when a settings file has appeared meanwhile: it is never replaced.
  StrCpy $R0 $PrepCopy
  StrCpy $R1 "$INSTDIR\Kestrune.ini"
  System::Call "kernel32::CopyFileW(w R0, w R1, i 1) i .r0"
  ${If} $0 = 0
    DetailPrint "The settings file $PrepPath was not installed; the install folder's stays."
    Return
  ${EndIf}
  ; Kestrune saves the file when it closes: a read-only original must not make it read-only.
  SetFileAttributes "$INSTDIR\Kestrune.ini" NORMAL
  DetailPrint "Installed the settings file $PrepPath as $INSTDIR\Kestrune.ini."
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
      DetailPrint "The key file $PrepKeyFile is not inside the install folder; it was not installed."
      Return
    ${EndIf}
    ; A colon is a drive or a stream: not a path inside the install folder either.
    StrLen $2 $PrepKeyFile
    ${For} $3 0 $2
      StrCpy $4 $PrepKeyFile 1 $3
      ${If} $4 == ":"
        DetailPrint "The key file $PrepKeyFile is not inside the install folder; it was not installed."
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
    DetailPrint "The key file that the settings file names was not installed: $PrepKeyBad."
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
    DetailPrint "The key file $PrepKeyFile is missing: there is no $2\$PrepKeyFile."
    Return
  ${EndIf}
  ${GetParent} $R1 $3
  CreateDirectory $3
  System::Call "kernel32::CopyFileW(w R0, w R1, i 1) i .r0"
  ${If} $0 = 0
    ${If} ${FileExists} $R1
      DetailPrint "Kept the key file $R1 that was there."
    ${Else}
      MessageBox MB_OK|MB_ICONEXCLAMATION "The key file $R0 could not be copied to $R1." /SD IDOK
      DetailPrint "The key file $R0 could not be copied to $R1."
    ${EndIf}
    Return
  ${EndIf}
  SetFileAttributes $R1 NORMAL
  DetailPrint "Installed the key file $R0 as $R1."
FunctionEnd

; PravexSetup.exe: puts the printer and cash drawer service objects on a till.
;
;   makensis -DBINDIR=<folder of the built binaries> [-DOUTFILE=<setup>] pravex.nsi
;
; Installs Pravex.dll, Trelwick.dll, Dithra.dll, Orbany.dll and Tillset.exe into one folder,
; registers the server, the device classes and the event-log source, and writes the uninstall key
; that the service objects read their installation folder from. Runs interactively or silently
; (/S); /D=<folder> picks the folder of a first installation.
;
; Exit codes: 0 done; 3010 done, but a running program holds our binaries, so the new ones go in
; place at the next restart (all of them together); 2 failed (the reason in a message box, or in
; a silent run as a line of PravexSetup.log beside the setup); 1 cancelled by the user.
;
; The uninstaller (/S too) keeps the device entries and the trace folders unless /PURGE is given.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!ifndef BINDIR
  !error "BINDIR (the folder of the built binaries) is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "PravexSetup.exe"
!endif

; The version is the one Pravex.dll carries.
!getdllversion "${BINDIR}\Pravex.dll" PRAVEX_VERSION_
!define VERSION "${PRAVEX_VERSION_1}.${PRAVEX_VERSION_2}.${PRAVEX_VERSION_3}"

!define PRODUCT "VELK OPOS"
!define DISPLAY_NAME "VELK OPOS POSPrinter and CashDrawer Service Objects"
!define PUBLISHER "VELK"
!define UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TESSEL_is1"
!define OPOS_KEY "SOFTWARE\OLEforRetail\ServiceOPOS"
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\Eventlog\Application\SOOstrel.posprinter"
!define RUNONCE_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce"
!define RUNONCE_VALUE "PravexRegisterServer"
!define SESSION_KEY "SYSTEM\CurrentControlSet\Control\Session Manager"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALLER_COPY "Uninstall.new"
!define STAGING "Pending update"
!define START_MENU "$SMPROGRAMS\${PRODUCT}"
!define LOG_NAME "PravexSetup.log"
!define EXIT_FAILED 2
!define EXIT_RESTART 3010

!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT} ${VERSION}"
Caption "${PRODUCT} ${VERSION} Setup"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Tessel"
; An installed product is upgraded where it is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
AllowSkipFiles off

VIProductVersion "${PRAVEX_VERSION_1}.${PRAVEX_VERSION_2}.${PRAVEX_VERSION_3}.${PRAVEX_VERSION_4}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The binaries, in the order in which they are put in place.
!macro ForEachBinary MACRO
  !insertmacro ${MACRO} "Pravex.dll"
  !insertmacro ${MACRO} "Trelwick.dll"
  !insertmacro ${MACRO} "Dithra.dll"
  !insertmacro ${MACRO} "Orbany.dll"
  !insertmacro ${MACRO} "Tillset.exe"
!macroend

Var InUse        ; 1 when a running program holds one of the installed binaries
Var Failure      ; the reason of a failure, empty while all goes well

; ---- failures ---------------------------------------------------------------------------------

; Records the first failure: the message box or the log line comes at the end, once.
!macro Fail TEXT
  ${If} $Failure == ""
    StrCpy $Failure "${TEXT}"
  ${EndIf}
!macroend

!macro ReportFailure UN
Function ${UN}ReportFailure
  ${If} $Failure != ""
    ${If} ${Silent}
      ClearErrors
      FileOpen $9 "$EXEDIR\${LOG_NAME}" a
      ${IfNot} ${Errors}
        FileSeek $9 0 END
        ${${UN}GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
        FileWriteUTF16LE $9 "$2-$1-$0 $4:$5:$6 $(^Name): $Failure$\r$\n"
        FileClose $9
      ${EndIf}
    ${Else}
      MessageBox MB_OK|MB_ICONSTOP "$Failure"
    ${EndIf}
    SetErrorLevel ${EXIT_FAILED}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro ReportFailure ""
!insertmacro ReportFailure "un."

; ---- binaries held by a running program ---------------------------------------------------------

; A loaded module cannot be opened for writing: Windows and Wine both answer with a sharing
; violation (32), though the file can still be renamed. Try each installed binary.
!macro CheckInUse FILE
  ${If} ${FileExists} "$INSTDIR\${FILE}"
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${FILE}", i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p .r0 ?e'
    Pop $1
    ${If} $0 P= -1
    ${AndIf} $1 == 32
      StrCpy $InUse 1
      DetailPrint "${FILE} is in use by a running program"
    ${ElseIf} $0 P<> -1
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
  ${EndIf}
!macroend

; Every new binary is unpacked beside the installed ones first; they change places only when all
; are there, and a failure half-way puts the old ones back, so that a till never runs a mix of two
; versions.
!macro MoveOldAside FILE
  ${If} $Failure == ""
  ${AndIf} ${FileExists} "$INSTDIR\${FILE}"
    ClearErrors
    Rename "$INSTDIR\${FILE}" "$INSTDIR\${STAGING}\${FILE}.old"
    ${If} ${Errors}
      !insertmacro Fail "Cannot replace $INSTDIR\${FILE}."
    ${EndIf}
  ${EndIf}
!macroend

!macro MoveNewIn FILE
  ${If} $Failure == ""
    ClearErrors
    Rename "$INSTDIR\${STAGING}\${FILE}" "$INSTDIR\${FILE}"
    ${If} ${Errors}
      !insertmacro Fail "Cannot put $INSTDIR\${FILE} in place."
    ${EndIf}
  ${EndIf}
!macroend

!macro PutOldBack FILE
  ${If} ${FileExists} "$INSTDIR\${STAGING}\${FILE}.old"
    Delete "$INSTDIR\${FILE}"
    Rename "$INSTDIR\${STAGING}\${FILE}.old" "$INSTDIR\${FILE}"
  ${EndIf}
!macroend

!macro Stage FILE
  ClearErrors
  File "/oname=$INSTDIR\${STAGING}\${FILE}" "${BINDIR}\${FILE}"
  ${If} ${Errors}
    !insertmacro Fail "Cannot write $INSTDIR\${STAGING}\${FILE}."
  ${EndIf}
!macroend

; MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT: the restart renames them in order.
!macro PlaceAtRestart FILE
  ${If} $Failure == ""
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${STAGING}\${FILE}", w "$INSTDIR\${FILE}", i 5) i .r0'
    ${If} $0 == 0
      !insertmacro Fail "Cannot schedule $INSTDIR\${FILE} for the next restart."
    ${EndIf}
  ${EndIf}
!macroend

; ---- the installation -------------------------------------------------------------------------

Function .onInit
  SetShellVarContext all
  SetRegView 32
  StrCpy $InUse 0
  StrCpy $Failure ""
FunctionEnd

; Creates a key without a value of ours in it.
!macro CreateKey ROOT KEY
  WriteRegStr ${ROOT} "${KEY}" "PravexSetup" ""
  DeleteRegValue ${ROOT} "${KEY}" "PravexSetup"
!macroend

; The trace folders: the till's users (standard users cannot write under Program Files) may
; create and change files there; SYSTEM and the administrators keep full control.
!macro GrantTraceFolder FOLDER
  ClearErrors
  CreateDirectory "$INSTDIR\${FOLDER}"
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$INSTDIR\${FOLDER}\*.*"
    !insertmacro Fail "Cannot create the folder $INSTDIR\${FOLDER}."
  ${Else}
    ; SDDL: protected DACL, inherited by files and folders; BU modify (0x1301bf).
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", i 1, *p .r1, p 0) i .r0'
    ${If} $0 == 0
      !insertmacro Fail "Cannot build the access rights of $INSTDIR\${FOLDER}."
    ${Else}
      System::Call 'advapi32::SetFileSecurityW(w "$INSTDIR\${FOLDER}", i 4, p r1) i .r0'
      System::Call 'kernel32::LocalFree(p r1)'
      ${If} $0 == 0
        !insertmacro Fail "Cannot give the till's users write access to $INSTDIR\${FOLDER}."
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

Section "Install"
  SetOverwrite on
  ; A leftover of an earlier attempt never goes in place.
  RMDir /r "$INSTDIR\${STAGING}"

  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$INSTDIR\*.*"
    !insertmacro Fail "Cannot create the folder $INSTDIR."
    Goto done
  ${EndIf}
  SetOutPath "$INSTDIR"

  ClearErrors
  CreateDirectory "$INSTDIR\${STAGING}"
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$INSTDIR\${STAGING}\*.*"
    !insertmacro Fail "Cannot create the folder $INSTDIR\${STAGING}."
    Goto done
  ${EndIf}
  !insertmacro ForEachBinary Stage
  ${If} $Failure != ""
    RMDir /r "$INSTDIR\${STAGING}"
    Goto done
  ${EndIf}

  !insertmacro ForEachBinary CheckInUse
  ${If} $InUse == 1
    ; All of the new binaries wait for the restart together.
    DetailPrint "The new files go in place at the next restart"
    !insertmacro ForEachBinary PlaceAtRestart
    ; The staging folder goes once it is empty, and the server is registered again from the new
    ; file.
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${STAGING}", p 0, i 4) i .r0'
    WriteRegStr HKLM "${RUNONCE_KEY}" "${RUNONCE_VALUE}" '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\Pravex.dll"'
    SetRebootFlag true
  ${Else}
    !insertmacro ForEachBinary MoveOldAside
    !insertmacro ForEachBinary MoveNewIn
    ${If} $Failure != ""
      !insertmacro ForEachBinary PutOldBack
    ${EndIf}
    RMDir /r "$INSTDIR\${STAGING}"
  ${EndIf}
  ${If} $Failure != ""
    Goto done
  ${EndIf}

  !insertmacro GrantTraceFolder "Printerlog"
  !insertmacro GrantTraceFolder "Cashlog"

  ; An uninstaller left without its key is one that deletes its own file at the next restart:
  ; a copy of the new one takes its place after that delete.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER_COPY}"
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${UNINSTALLER_COPY}", w "$INSTDIR\${UNINSTALLER}", i 5) i .r0'
  ${EndIf}
  ClearErrors
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${If} ${Errors}
    !insertmacro Fail "Cannot write $INSTDIR\${UNINSTALLER}."
    Goto done
  ${EndIf}

  ; The server: classes, ProgIDs and type library, as regsvr32 does it, in a process of its own
  ; (the server stays loaded in whatever process loads it).
  ${If} $InUse == 0
    ClearErrors
    ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\Pravex.dll"' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      !insertmacro Fail "Registering $INSTDIR\Pravex.dll failed ($0)."
      Goto done
    ${EndIf}
  ${EndIf}

  ClearErrors
  ; The device classes: Tillset adds the device entries beneath them.
  !insertmacro CreateKey HKLM "${OPOS_KEY}\POSPrinter"
  !insertmacro CreateKey HKLM "${OPOS_KEY}\CashDrawer"

  ; The event-log source of the printer's entries, with the texts and the category name of
  ; Orbany.dll.
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\Orbany.dll"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "CategoryMessageFile" "$INSTDIR\Orbany.dll"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "CategoryCount" 1

  ; The uninstall key; the service objects find their folder in "InstallLocation".
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR\"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tillset.exe"
  ; Run in place (_?=), so that whoever starts it can wait for it and read its exit code.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  ${GetSize} "$INSTDIR" "/S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} ${Errors}
    !insertmacro Fail "Cannot write the registry entries of ${PRODUCT}."
    Goto done
  ${EndIf}

  ClearErrors
  CreateDirectory "${START_MENU}"
  CreateShortCut "${START_MENU}\Tillset.lnk" "$INSTDIR\Tillset.exe" "" "$INSTDIR\Tillset.exe" 0 \
                 SW_SHOWNORMAL "" "Set up the POS printers and cash drawers"
  ${If} ${Errors}
    !insertmacro Fail "Cannot create the Start menu entry ${START_MENU}\Tillset.lnk."
  ${EndIf}

done:
  Call ReportFailure
  ${If} $Failure != ""
    ; A first installation that failed leaves no empty folder behind.
    RMDir "$INSTDIR"
    Abort "$Failure"
  ${EndIf}
SectionEnd

Function .onInstSuccess
  ${If} ${RebootFlag}
    SetErrorLevel ${EXIT_RESTART}
    ${If} ${Silent}
      ; No prompt in a silent roll-out: the exit code says it, and so does the log.
      StrCpy $Failure "A running program holds the installed files: the new ones go in place at the next restart."
      FileOpen $9 "$EXEDIR\${LOG_NAME}" a
      FileSeek $9 0 END
      FileWriteUTF16LE $9 "$(^Name): $Failure$\r$\n"
      FileClose $9
    ${Else}
      MessageBox MB_OK|MB_ICONINFORMATION "A running program holds the installed files of ${PRODUCT}. The new ones go in place when Windows restarts: restart the till when it suits."
    ${EndIf}
  ${EndIf}
FunctionEnd

; ---- the uninstallation ---------------------------------------------------------------------------

Var Purge

Function un.onInit
  SetShellVarContext all
  SetRegView 32
  StrCpy $Failure ""
  StrCpy $Purge 0
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    StrCpy $Purge 1
  ${EndIf}
FunctionEnd

; Removes the device entries of one class that name one of our service objects.
!macro PurgeEntries CLASS PROGID
  StrCpy $2 0
  ${Do}
    EnumRegKey $3 HKLM "${OPOS_KEY}\${CLASS}" $2
    ${If} $3 == ""
      ${Break}
    ${EndIf}
    ReadRegStr $4 HKLM "${OPOS_KEY}\${CLASS}\$3" ""
    ${If} $4 == "${PROGID}"
      DeleteRegKey HKLM "${OPOS_KEY}\${CLASS}\$3"
    ${Else}
      IntOp $2 $2 + 1
    ${EndIf}
  ${Loop}
!macroend

!macro RemoveNow FILE
  Delete /REBOOTOK "$INSTDIR\${FILE}"
!macroend

Section "Uninstall"
  ; Unregistered by a process of its own, so that this one never loads the server.
  ${If} ${FileExists} "$INSTDIR\Pravex.dll"
    ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\Pravex.dll"' $0
    ${If} $0 != 0
      DetailPrint "Unregistering $INSTDIR\Pravex.dll answered $0"
    ${EndIf}
  ${EndIf}

  !insertmacro ForEachBinary RemoveNow
  ; The working files of the halftoning: the printer's and Tillset's preview.
  Delete "$INSTDIR\tempbinary.bmp"
  Delete "$INSTDIR\FACE_tempbinary.bmp"
  Delete "$INSTDIR\${UNINSTALLER_COPY}"
  RMDir /r /REBOOTOK "$INSTDIR\${STAGING}"
  DeleteRegValue HKLM "${RUNONCE_KEY}" "${RUNONCE_VALUE}"

  Delete "${START_MENU}\Tillset.lnk"
  RMDir "${START_MENU}"

  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The device entries are the retailer's configuration and the traces its records: they stay,
  ; unless /PURGE asks for them to go.
  ${If} $Purge == 1
    !insertmacro PurgeEntries "POSPrinter" "VELK.OPOS.Printer"
    !insertmacro PurgeEntries "CashDrawer" "VELK.OPOS.Drawer"
    RMDir /r "$INSTDIR\Printerlog"
    RMDir /r "$INSTDIR\Cashlog"
  ${EndIf}
  DeleteRegKey /ifempty HKLM "${OPOS_KEY}\POSPrinter"
  DeleteRegKey /ifempty HKLM "${OPOS_KEY}\CashDrawer"
  DeleteRegKey /ifempty HKLM "${OPOS_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\OLEforRetail"
  RMDir "$INSTDIR\Printerlog"
  RMDir "$INSTDIR\Cashlog"

  ; This program runs from the folder and keeps its own file open, so neither can go now: the
  ; next restart deletes the program and then the folder, when nothing else was kept in it.
  ; That asks for no restart: nothing of ours runs from them.
  System::Call 'kernel32::MoveFileExW(w "$EXEPATH", p 0, i 4) i .r0'
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR", p 0, i 4) i .r0'
  ${EndIf}

  Call un.ReportFailure
SectionEnd

Function un.onUninstSuccess
  ${If} ${RebootFlag}
    SetErrorLevel ${EXIT_RESTART}
  ${EndIf}
FunctionEnd

; quobin-setup.exe: installs the Windows folder (cmake/WindowsFolder.cmake) for the user who runs
; it, with an entry in that user's Start menu and a working folder in that user's documents, and
; an uninstaller that removes what it installed and leaves the user's files.
;   makensis -DFOLDER=<the installed folder> -DVERSION=<x.y> -DOUTFILE=<quobin-setup.exe>
;            -DICON=<quobin.ico> -DUNINSTALL_LIST=<what installer/make-setup writes> quobin.nsi
; (installer/make-setup does all of it.)
; "/S" installs and uninstalls without asking.
;
; For the current user, by default: no administrator rights are asked for, the programs go into
; the user's local application folder ("AppData\Local\Programs\Quobin Vantrel", where Windows puts
; programs installed for one user), the uninstall entry into the user's part of the registry.
; Everything lands in one profile, the one of the user who runs it: an installer that asked for
; an administrator would, with an administrator's name and password typed in for a user who is
; none, put the Start menu entry and the working folder into the administrator's profile.
; For all users only when started elevated on purpose ("Als Administrator ausführen"): it then
; asks (or, with /S, takes /ALLUSERS), installs into Program Files with an entry in every user's
; Start menu, and each user's working folder is made in that user's own documents the first time
; that user starts the window (quobin.exe sees the file "Alle-Benutzer" beside itself).
;
; The working folder: quobin.exe reads Delmic.ini (the chosen port, which it writes itself) and
; Init.hex (the bootloader image, which the user puts there) from the folder it starts in. The
; user must be able to find the folder to put Init.hex in it, so the Start menu entry starts the
; window in "Documents\Quobin Vantrel" (visible in Explorer, unlike AppData, and the user's own
; data). The example programs are copied there too, so that the file dialog opens on them.
; A 64-bit installer for the 64-bit programs (and one that a 64-bit-only Wine runs).
Target amd64-unicode
Unicode true
!ifndef FOLDER | VERSION | OUTFILE | ICON | UNINSTALL_LIST
  !error "FOLDER, VERSION, OUTFILE, ICON and UNINSTALL_LIST must be given with -D"
!endif

!define PRODUCT "Quobin Vantrel"
!define GENERIC "ATtiny13-Programmiergerät"
!define PUBLISHER "Quobin Vantrel project"
!define COPYRIGHT "2026 Quobin Vantrel developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuobinVantrel"
!define ALL_USERS_MARK "Alle-Benutzer"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION}.0.0"
VIFileVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "${PRODUCT} - ${GENERIC} (Installation)"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "${COPYRIGHT}"

Var AllUsers  ; 1: an install for every user of the machine

; Elevated (an administrator's token, not only an administrator's account) is what "on
; purpose" means: an administrator whose installer runs unelevated gets the user install too.
Function .onInit
  StrCpy $AllUsers 0
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/ALLUSERS" $2
    ${IfNot} ${Errors}
      StrCpy $AllUsers 1
    ${ElseIfNot} ${Silent}
      MessageBox MB_YESNO|MB_ICONQUESTION "Das Installationsprogramm läuft mit Administratorrechten.$\r$\n$\r$\nFür alle Benutzer dieses Computers installieren (nach Programme)?$\r$\n$\r$\n„Nein“ installiert nur für Sie." IDNO done
      StrCpy $AllUsers 1
      done:
    ${EndIf}
  ${EndIf}
  ${If} $AllUsers == 1
    SetShellVarContext all
    StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File /r "${FOLDER}/*"
  WriteUninstaller "$INSTDIR\Deinstallieren.exe"
  ${If} $AllUsers == 1
    ; Each user's working folder is made at that user's first start (see above).
    FileOpen $0 "$INSTDIR\${ALL_USERS_MARK}" w
    FileWrite $0 "Installiert für alle Benutzer; jeder hat seinen Arbeitsordner in den eigenen Dokumenten.$\r$\n"
    FileClose $0
    SetOutPath "$INSTDIR"
  ${Else}
    SetOutPath "$DOCUMENTS\${PRODUCT}"
    SetOverwrite off
    File "${FOLDER}/examples/*.hex"
    SetOverwrite on
  ${EndIf}
  ; A shortcut takes the current output folder as the folder it starts in.
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} - ${GENERIC}.lnk" "$INSTDIR\quobin.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} deinstallieren.lnk" "$INSTDIR\Deinstallieren.exe"

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ${If} $AllUsers == 1
    SetRegView 64
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (${GENERIC})"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\quobin.exe",0'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Deinstallieren.exe" /ALLUSERS'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Deinstallieren.exe" /ALLUSERS /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${Else}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (${GENERIC})"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\quobin.exe",0'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Deinstallieren.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Deinstallieren.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${EndIf}
SectionEnd

Function un.onInit
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/ALLUSERS" $2
  ${IfNot} ${Errors}
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

; Removes what the installer put into the program folder, the folder itself once it is empty,
; and the Start menu entry; the working folder in the documents (Delmic.ini, Init.hex, the
; user's hex files) stays. Only our own names are deleted, never the folder as a whole: a folder
; chosen on the directory page may hold other files.
Section "Uninstall"
  ; One Delete or RMDir /r per top-level entry of the folder, as installer/make-setup
  ; wrote it from the folder that was packed.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\${ALL_USERS_MARK}"
  Delete "$INSTDIR\Deinstallieren.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} - ${GENERIC}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} deinstallieren.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  SetRegView 64
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The uninstaller runs from a copy of itself in the temporary folder ("~nsu.tmp"), which it
  ; cannot delete while it runs: the system removes it at the next restart, and a command that
  ; waits for this process to end removes it now.
  ${GetParent} "$EXEDIR" $3
  ${If} "$3" == "$TEMP"
  ${AndIf} "$EXEDIR" != "$INSTDIR"
    Delete /REBOOTOK "$EXEDIR\Un_A.exe"
    RMDir /REBOOTOK "$EXEDIR"
    Exec '"$SYSDIR\cmd.exe" /c ping -n 3 127.0.0.1 >nul & rmdir /s /q "$EXEDIR"'
  ${EndIf}
SectionEnd

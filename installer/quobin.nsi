; quobin-setup.exe: installs the Windows folder (cmake/WindowsFolder.cmake) into Program Files,
; with an entry in the Start menu and a working folder in the user's documents, and an
; uninstaller that removes what it installed and leaves the user's files.
;   makensis -DFOLDER=<the installed folder> -DVERSION=<x.y> -DOUTFILE=<quobin-setup.exe>
;            -DUNINSTALL_LIST=<what installer/uninstall-list writes> quobin.nsi
; (installer/make-setup does all of it.)
; "/S" installs and uninstalls without asking.
;
; The working folder: quobin.exe reads Delmic.ini (the chosen port, which it writes itself) and
; Init.hex (the bootloader image, which the user puts there) from the folder it starts in. A
; program in Program Files may not write beside itself, and the user must be able to find the
; folder to put Init.hex in it, so the Start menu entry starts the window in
; "Documents\Quobin Vantrel" (visible in Explorer, unlike AppData, and the user's own data).
; The example programs are copied there too, so that the file dialog opens on them.
; A 64-bit installer for the 64-bit programs (and one that a 64-bit-only Wine runs).
Target amd64-unicode
!ifndef FOLDER | VERSION | OUTFILE | UNINSTALL_LIST
  !error "FOLDER, VERSION, OUTFILE and UNINSTALL_LIST must be given with -D"
!endif

!define PRODUCT "Quobin Vantrel"
!define GENERIC "ATtiny13-Programmiergerät"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuobinVantrel"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

Section "Install"
  SetOutPath "$INSTDIR"
  File /r "${FOLDER}/*"
  WriteUninstaller "$INSTDIR\Deinstallieren.exe"

  ; The installing user's working folder and Start menu entry.
  SetShellVarContext current
  SetOutPath "$DOCUMENTS\${PRODUCT}"
  SetOverwrite off
  File "${FOLDER}/examples/*.hex"
  SetOverwrite on
  ; A shortcut takes the current output folder as the folder it starts in.
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} - ${GENERIC}.lnk" "$INSTDIR\quobin.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} deinstallieren.lnk" "$INSTDIR\Deinstallieren.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (${GENERIC})"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Deinstallieren.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Deinstallieren.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put into the program folder, the folder itself once it is empty,
; and the Start menu entry; the working folder in the documents (Delmic.ini, Init.hex, the
; user's hex files) stays. Only our own names are deleted, never the folder as a whole: a folder
; chosen on the directory page may hold other files.
Section "Uninstall"
  ; One Delete or RMDir /r per top-level entry of the folder, as installer/uninstall-list
  ; wrote it from the folder that was packed.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\Deinstallieren.exe"
  RMDir "$INSTDIR"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} - ${GENERIC}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} deinstallieren.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

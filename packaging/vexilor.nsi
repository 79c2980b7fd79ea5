; The Windows installer, vexilor-setup-<version>.exe: a 64-bit NSIS
; installer (the 32-bit stub needs a system that runs 32-bit code, which the
; build machines do not). Built by packaging/installer.cmake:
;
;   makensis -DVERSION=<version> -DSOURCE_DIR=<source tree>
;            -DI686_DIR=<i686 build> -DX86_64_DIR=<x86_64 build>
;            -DREGISTRATION=<registration.nsh> -DOUTFILE=<setup.exe> vexilor.nsi
;
; It installs into Program Files\Vexilor the i686 libraries (x86\) and the
; x86_64 ones (x64\), fwupdate.exe, the public headers, the README and the
; licence; registers the 04.04 front end in both views of the registry (the
; values of registration.nsh, written by the build from
; packaging/registration.cmake): the i686 library for 32-bit applications,
; the x86_64 one for 64-bit applications; and lists itself among the
; installed programs. The settings beside the values (Debug,
; SuppressPopups, BluetoothPort, BluetoothID) are kept on a re-install or
; an upgrade.
;
; Command line: /S silent, /D=<folder> another folder (last, unquoted, as
; NSIS wants it), /BluetoothPort=<n> writes that setting (COM port n, a
; whole number from 1 to 1000). A re-install into another folder removes
; the files of the previous one.
;
; The uninstaller removes the installed files, the device's key in both
; views (settings included) and the entry among the installed programs;
; other devices' keys under PassThruSupport.04.04 stay.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "${REGISTRATION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexilor"
!define UNINSTALLER "uninstall.exe"
!define MAX_COM_PORT 1000

Name "Vexilor ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${VEXILOR_FOLDER}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var BluetoothPort

; Every installed file, as "<source> <path below the folder>", for
; installing and for removing: the two lists cannot differ.
!macro VexilorFiles ACTION
  !insertmacro ${ACTION} "${I686_DIR}/passthru0404/vexilor0404.dll" "${VEXILOR_DIR_32}" "${VEXILOR_LIBRARY}"
  !insertmacro ${ACTION} "${I686_DIR}/updater/zorb32.dll" "${VEXILOR_DIR_32}" "zorb32.dll"
  !insertmacro ${ACTION} "${X86_64_DIR}/passthru0404/vexilor0404.dll" "${VEXILOR_DIR_64}" "${VEXILOR_LIBRARY}"
  !insertmacro ${ACTION} "${X86_64_DIR}/updater/zorb32.dll" "${VEXILOR_DIR_64}" "zorb32.dll"
  ; The command-line tool loads the front end from its own folder.
  !insertmacro ${ACTION} "${X86_64_DIR}/cli/vexilor.exe" "${VEXILOR_DIR_64}" "vexilor.exe"
  !insertmacro ${ACTION} "${X86_64_DIR}/updater/fwupdate.exe" "." "${VEXILOR_UPDATER}"
  !insertmacro ${ACTION} "${SOURCE_DIR}/include/j2534.h" "include" "j2534.h"
  !insertmacro ${ACTION} "${SOURCE_DIR}/include/j2534_0404.h" "include" "j2534_0404.h"
  !insertmacro ${ACTION} "${SOURCE_DIR}/platform/export.h" "include\platform" "export.h"
  !insertmacro ${ACTION} "${SOURCE_DIR}/README.md" "." "README.md"
  !insertmacro ${ACTION} "${SOURCE_DIR}/packaging/README.md" "." "Registration.md"
  !insertmacro ${ACTION} "${SOURCE_DIR}/LICENSE" "." "LICENSE.txt"
!macroend

; The folders below the installation folder, deepest first.
!macro VexilorFolders ACTION
  !insertmacro ${ACTION} "include\platform"
  !insertmacro ${ACTION} "include"
  !insertmacro ${ACTION} "${VEXILOR_DIR_64}"
  !insertmacro ${ACTION} "${VEXILOR_DIR_32}"
!macroend

!macro PutFile SOURCE DIR NAME
  SetOutPath "$INSTDIR\${DIR}"
  File "/oname=${NAME}" "${SOURCE}"
!macroend

; Removal from the folder in $R9.
!macro RemoveFile SOURCE DIR NAME
  Delete "$R9\${DIR}\${NAME}"
!macroend
!macro RemoveFolder DIR
  RMDir "$R9\${DIR}"
!macroend

; Everything of an installation in the folder $R9 but its registry entries:
; the files, then the folders if they are empty.
!macro RemoveInstallation
  !insertmacro VexilorFiles RemoveFile
  Delete "$R9\${UNINSTALLER}"
  !insertmacro VexilorFolders RemoveFolder
  RMDir "$R9"
!macroend

Function .onInit
  SetRegView 64
  ; Only one number is accepted: a whole number in range, nothing around it.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/BluetoothPort=" $BluetoothPort
  ${IfNot} ${Errors}
    IntOp $R1 $BluetoothPort + 0
    ${If} "$R1" != "$BluetoothPort"
    ${OrIf} $R1 < 1
    ${OrIf} $R1 > ${MAX_COM_PORT}
      MessageBox MB_ICONSTOP "/BluetoothPort wants a COM port number from 1 to ${MAX_COM_PORT}, not $\"$BluetoothPort$\"." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Vexilor"
  SetRegView 64
  ; A previous installation in another folder goes: the registration will
  ; name the files of this one.
  ReadRegStr $R9 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R9 != ""
  ${AndIf} $R9 != $INSTDIR
    DetailPrint "Removing the previous installation in $R9"
    !insertmacro RemoveInstallation
  ${EndIf}

  !insertmacro VexilorFiles PutFile
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The device's values in each view; the settings beside them stay.
  SetRegView 32
  !insertmacro VexilorWriteRegistration "$INSTDIR\${VEXILOR_DIR_32}\${VEXILOR_LIBRARY}" "$INSTDIR\${VEXILOR_UPDATER}"
  ${If} $BluetoothPort != ""
    WriteRegDWORD HKLM "${VEXILOR_KEY}" "BluetoothPort" $BluetoothPort
  ${EndIf}
  SetRegView 64
  !insertmacro VexilorWriteRegistration "$INSTDIR\${VEXILOR_DIR_64}\${VEXILOR_LIBRARY}" "$INSTDIR\${VEXILOR_UPDATER}"
  ${If} $BluetoothPort != ""
    WriteRegDWORD HKLM "${VEXILOR_KEY}" "BluetoothPort" $BluetoothPort
  ${EndIf}

  ; The entry among the installed programs (64-bit view).
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Vexilor"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Vexilor"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R0
SectionEnd

Section "Uninstall"
  ; The device's key in each view, settings included; the key of all
  ; pass-thru devices only when no other device is left in it.
  SetRegView 32
  DeleteRegKey HKLM "${VEXILOR_KEY}"
  DeleteRegKey /ifempty HKLM "${VEXILOR_PASSTHRU_KEY}"
  SetRegView 64
  DeleteRegKey HKLM "${VEXILOR_KEY}"
  DeleteRegKey /ifempty HKLM "${VEXILOR_PASSTHRU_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  StrCpy $R9 $INSTDIR
  !insertmacro RemoveInstallation
SectionEnd

; The per-user installer of zovi-proxy for Windows: no administrator rights, the program in the
; user's programs folder, the zovi-proxy:// launcher links, a Start-menu entry and a default
; configuration. Built by scripts/package-windows.sh:
;   makensis -DVERSION=x.y.z -DSTAGE=folder-with-the-files -DOUTFILE=setup.exe zovi-proxy.nsi
; A 64-bit installer, like the program (and one that a 64-bit-only Wine runs too).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define APP "zovi-proxy"
!define CLASSES "Software\Classes\zovi-proxy"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zovi-proxy"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "zovi-proxy"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\zovi-proxy.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\zovi-proxy-config.yaml"
  SetOutPath "$INSTDIR\licenses"
  File /r "${STAGE}\licenses\*.*"

  ; Launcher links: a browser starts the program in a console window of its own, in the user's
  ; profile folder, so that its log files land where the user can write and find them.
  WriteRegStr HKCU "${CLASSES}" "" "URL:zovi-proxy launcher link"
  WriteRegStr HKCU "${CLASSES}" "URL Protocol" ""
  WriteRegStr HKCU "${CLASSES}\DefaultIcon" "" "$INSTDIR\zovi-proxy.exe,0"
  WriteRegStr HKCU "${CLASSES}\shell\open\command" "" \
    '"$SYSDIR\cmd.exe" /d /c cd /d "%USERPROFILE%" && "$INSTDIR\zovi-proxy.exe" --target-url "%1"'

  ; The user's settings: written only when there are none yet, and never removed.
  IfFileExists "$PROFILE\.zovi\zovi-proxy-config.yaml" config_done
  CreateDirectory "$PROFILE\.zovi"
  SetOutPath "$PROFILE\.zovi"
  File "/oname=zovi-proxy-config.yaml" "${STAGE}\default-config.yaml"
  config_done:

  ; The Start-menu entry runs the program with the user's settings, in the profile folder.
  SetOutPath "$PROFILE"
  CreateShortCut "$SMPROGRAMS\zovi-proxy.lnk" "$INSTDIR\zovi-proxy.exe"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "zovi-proxy"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "zovi-proxy developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Everything the installer made goes, except the user's settings and log files in the profile.
Section "Uninstall"
  SetShellVarContext current
  DeleteRegKey HKCU "${CLASSES}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\zovi-proxy.lnk"
  Delete "$INSTDIR\zovi-proxy.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\zovi-proxy-config.yaml"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

#!/usr/bin/env bash
# Readies the build tree's Wine prefix for the Windows tests: installs the trap server
# DadAziv.exe into the prefix's system directory (where the SNMP library starts it from) and
# registers the proxy/stub DLL so that the COM interfaces can be called between processes. Usage: prepare-prefix.sh BUILD_DIR
# (with WINEPREFIX exported, as scripts/wine-env.sh does). Test programs that depend on the
# registration also make it themselves; this only spares each of them the first time.
set -euo pipefail
build="${1:?build directory}"
: "${WINEPREFIX:?WINEPREFIX must be set (source scripts/wine-env.sh)}"
trapserver="$build/bin/DadAziv.exe"
if [ -f "$trapserver" ]; then
  system32="$WINEPREFIX/drive_c/windows/system32"
  [ -d "$system32" ] || { echo "prepare-prefix: $system32 missing (prefix not made yet?)" >&2; exit 1; }
  cmp -s "$trapserver" "$system32/DadAziv.exe" || cp "$trapserver" "$system32/DadAziv.exe" || {
    echo "prepare-prefix: installing DadAziv.exe failed" >&2
    exit 1
  }
fi
dll="$build/bin/KelvoPS.dll"
if [ ! -f "$dll" ]; then
  echo "prepare-prefix: $dll not built; nothing registered" >&2
  exit 0
fi
wine regsvr32 /s "$(winepath -w "$dll")" </dev/null >/dev/null 2>&1 || {
  echo "prepare-prefix: registering KelvoPS.dll failed" >&2
  exit 1
}
# The Windows 2000 tray tests: the prefix reports Windows 2000 to that one program and gives
# it a Wine desktop of its own, whose taskbar holds the notification area's tooltip window.
# (The program sets this up itself when it is missing and starts itself again.)
app='HKCU\Software\Wine\AppDefaults\tray_win2k_tests.exe'
wine reg add "$app" /v Version /d win2k /f </dev/null >/dev/null 2>&1 &&
  wine reg add "$app\\Explorer" /v Desktop /d KelvoWin2k /f </dev/null >/dev/null 2>&1 &&
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v KelvoWin2k /d 1024x768 /f </dev/null >/dev/null 2>&1 || {
  echo "prepare-prefix: the Windows 2000 settings of the tray tests could not be written" >&2
  exit 1
}

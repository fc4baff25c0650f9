#!/usr/bin/env bash
# The tray, shown for real: a tray task with a localised popup menu (a submenu, a separator,
# Exit) puts its icon into the notification area, a balloon appears on it, and screenshots
# of the icon, of the open menu and of the balloon are saved as PNG files.
# KelvoSrv.exe and the screenshot program run on a Wine desktop of their own, whose taskbar
# holds the notification area; the demo removes that setting, its menu and its task again.
# Usage: tray-demo.sh BUILD_DIR [OUT_DIR]   (run.sh calls it with the prefix and display ready)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: tray-demo.sh BUILD_DIR [OUT_DIR]}"
out="${2:-$build/screenshots}"
bin="$build/bin"
desk=shell # the desktop name for which Wine shows its taskbar
icon=77
menu='HKCU\Software\KelvoDemo\TrayMenu'
step() { printf '\n== %s\n' "$*"; }
ctl() { printf '$ kelvoctl %s\n' "$*"; wine "$bin/kelvoctl.exe" "$@" | tr -d '\r'; }
reg() { wine reg "$@" </dev/null >/dev/null 2>&1; }

cleanup() {
  wine "$bin/kelvoctl.exe" /Shutdown >/dev/null 2>&1 || true
  sleep 2
  reg delete 'HKCU\Software\KelvoDemo' /f || true
  for app in KelvoSrv.exe kelvoctl.exe kelvo_screenshot.exe; do
    reg delete "HKCU\\Software\\Wine\\AppDefaults\\$app\\Explorer" /f || true
  done
}
trap cleanup EXIT

step "A Wine desktop with a taskbar for the server and the screenshots"
for app in KelvoSrv.exe kelvoctl.exe kelvo_screenshot.exe; do
  reg add "HKCU\\Software\\Wine\\AppDefaults\\$app\\Explorer" /v Desktop /d "$desk" /f
done
reg add 'HKCU\Software\Wine\Explorer\Desktops' /v "$desk" /d 1024x768 /f
wine "$bin/kelvoctl.exe" /Shutdown >/dev/null 2>&1 || true # a server started elsewhere goes first
sleep 2
wine "$bin/KelvoSrv.exe" /RegServer
# A server that has just ended can leave COM refusing the next activation for a moment.
for _ in $(seq 1 20); do
  wine "$bin/kelvoctl.exe" /Version >/dev/null 2>&1 && break
  sleep 1
done

step "The menu in the registry: German texts (\"Language\" DEU), English beside them"
item() { # item KEY EN DEU
  reg add "$menu\\$1" /v EN /d "$2" /f
  reg add "$menu\\$1" /v DEU /d "$3" /f
}
reg add "$menu" /v Language /d DEU /f
item 1 "Printers" "Drucker"
item '1\1' "Office laser" "Bürolaser"
item '1\2' "Label printer" "Etikettendrucker"
item 2 "Status" "Status"
reg add "$menu\\2" /v ItemID /t REG_DWORD /d 7 /f
reg add "$menu\\2" /v State /t REG_DWORD /d 4096 /f
reg add "$menu\\3" /v Type /t REG_DWORD /d 2048 /f
item 4 "Documentation" "Dokumentation"
reg add "$menu\\4" /v Action /d Run /f
reg add "$menu\\4" /v File /d notepad.exe /f
item 5 "Exit" "Beenden"
reg add "$menu\\5" /v Action /d Exit /f
echo "$menu: Drucker (Bürolaser, Etikettendrucker), Status (default), separator, Dokumentation, Beenden"

step "A tray task shows the icon with that menu"
shell32="$(winepath -w "$WINEPREFIX/drive_c/windows/system32/shell32.dll")"
ctl /Create /Monitor systray /IconId $icon /IconFile "$shell32" /IconIndex 16 /Tooltip "Kelvo demo" \
    /MenuKey "$menu" /Action none /Flags nosave
sleep 2
mkdir -p "$out"
shoot() { # shoot NAME "LEFT TOP WIDTH HEIGHT" [--open-menu ICON]
  local name="$1" crop="$2"; shift 2
  local bmp="$out/$name.bmp"
  wine "$bin/kelvo_screenshot.exe" "$@" "$(winepath -w "$bmp")"
  # shellcheck disable=SC2086 # the crop is four numbers
  python3 "$root/scripts/bmp2png.py" "$bmp" "$out/$name.png" $crop
  [ -n "${KELVO_KEEP_BMP:-}" ] || rm -f "$bmp"
  echo "saved $out/$name.png"
}
# The bottom right corner of the 1024x768 desktop: the notification area and what opens above it.
shoot tray-icon "704 668 320 100"
step "The open menu with its submenu"
shoot tray-menu "464 408 560 360" --open-menu $icon

step "A balloon on the icon"
ctl /Balloon /IconId $icon /Title "Kelvo" /Text "Toner is low on the office laser printer" /InfoFlags warning \
    /Timeout 30000
sleep 2
shoot tray-balloon "464 568 560 200"
printf '\nScreenshots: %s/tray-icon.png, tray-menu.png, tray-balloon.png\n' "$out"

#!/usr/bin/env bash
# Readies the build tree's Wine prefix for the Windows tests: registers the proxy/stub DLL so
# that the COM interfaces can be called between processes. Usage: prepare-prefix.sh BUILD_DIR
# (with WINEPREFIX exported, as scripts/wine-env.sh does). Test programs that depend on the
# registration also make it themselves; this only spares each of them the first time.
set -euo pipefail
build="${1:?build directory}"
: "${WINEPREFIX:?WINEPREFIX must be set (source scripts/wine-env.sh)}"
dll="$build/bin/KelvoPS.dll"
if [ ! -f "$dll" ]; then
  echo "prepare-prefix: $dll not built; nothing registered" >&2
  exit 0
fi
wine regsvr32 /s "$(winepath -w "$dll")" </dev/null >/dev/null 2>&1 || {
  echo "prepare-prefix: registering KelvoPS.dll failed" >&2
  exit 1
}

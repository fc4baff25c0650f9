#!/usr/bin/env bash
# Runs a Windows program under Wine (the CMake emulator of the Windows build).
# Standard output and error are the program's; the exit code is the program's.
# It never falls back to the user's own ~/.wine: the scripts set WINEPREFIX to the build
# tree's prefix (scripts/wine-env.sh).
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run: WINEPREFIX is not set; source scripts/wine-env.sh first" >&2
  exit 125
fi
exec wine "$@"

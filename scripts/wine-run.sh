#!/usr/bin/env bash
# Runs a Windows program under Wine (the CMake emulator of the Windows build).
# Standard output and error are the program's; the exit code is the program's.
# It never falls back to the user's own ~/.wine: the scripts set WINEPREFIX to the build
# tree's prefix (scripts/wine-env.sh).
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run: WINEPREFIX is not set; source scripts/wine-env.sh first" >&2
  exit 125
fi
# A program that fails within a second has most likely not started at all (Wine itself could
# not run it), and a status above 128 means Wine was ended by a signal; say so on standard
# error, so that such a failure leaves a trace in the test log.
start=$(date +%s%N)
wine "$@"
rc=$?
if [ "$rc" -ne 0 ]; then
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ "$ms" -lt 1000 ] || [ "$rc" -gt 128 ]; then
    echo "wine-run: exit status $rc after $ms ms: $*" >&2
  fi
fi
exit "$rc"

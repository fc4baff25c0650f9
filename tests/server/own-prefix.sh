#!/usr/bin/env bash
# Runs a Windows test program in a Wine prefix of its own, with a wineserver of its own, and
# ends every process of that prefix afterwards. Usage: own-prefix.sh PREFIX_DIR PROGRAM [ARGS...]
#
# The crash test ends the server abruptly; after that, the prefix's rpcss keeps the dead
# server's class registration and answers every activation with 0x800706BA until it is
# restarted. Restarting it would break the COM calls of every other test that runs in a
# shared prefix, so the crash test gets a prefix where nothing else runs. The prefix is made
# once (wineboot) and kept in the build tree; each run starts from the registration the test
# makes itself.
set -uo pipefail
prefix="${1:?prefix directory}"
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export KELVO_OWN_PREFIX=1
mkdir -p "$prefix"
if [ ! -f "$prefix/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 </dev/null || true
  timeout 120 wineserver -w || true
fi
# A run that ctest ended at its time-out never reached the trap below: its server and
# wineserver would still hold this prefix, and the next run would talk to them. End them first.
wineserver -k >/dev/null 2>&1 || true
timeout 60 wineserver -w || true
# A persistent, warm wineserver: Wine's background services start now, outside the test's
# output pipe, which they would otherwise keep open after the test has ended.
wineserver -p 2>/dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
wine "$@"

#!/usr/bin/env bash
# The system's main job, shown through its command-line client: register KelvoSrv.exe (with
# its type library and the proxy/stub DLL) in the build's Wine prefix, let COM start the
# server on the first request, and create, list, show, start, stop, change and delete tasks.
# A task saved in one run of the server is loaded and started by the next. The demo removes
# what it made, so the prefix is left as it was found.
# Usage: demo.sh BUILD_DIR (run.sh calls it with the Wine prefix and display prepared).
set -euo pipefail
build="${1:?usage: demo.sh BUILD_DIR}"
bin="$build/bin"
step() { printf '\n== %s\n' "$*"; }
ctl() { printf '$ kelvoctl %s\n' "$*"; wine "$bin/kelvoctl.exe" "$@" | tr -d '\r'; }

step "Register the server, its type library and the proxy/stub DLL"
wine "$bin/KelvoSrv.exe" /RegServer
echo "KelvoSrv.exe /RegServer: exit code $?"

step "COM starts the server on the first request"
ctl /Version

step "Create tasks from readable arguments"
ctl /Create /Monitor message /Message KelvoDemoPing /Action none
ctl /Create /Monitor message /Message 0x8123 /WParamLow 5 /Action exec /File notepad.exe /Params "%u %u" \
    /Format values /Flags nostart
ids=$(wine "$bin/kelvoctl.exe" /Query | tr -d '\r' | awk '$2 == "started" || $2 == "stopped" {print $1}')
second=$(echo "$ids" | tail -1)

step "List them, and show one with its blocks decoded"
ctl /Query
ctl /Show /Id "$second"

step "Start, stop and change flags"
ctl /Start /Id "$second"
ctl /Query /Started
ctl /Stop /Id "$second"
ctl /Change /Id "$second" /Flags nostart,console
ctl /Query /HasFlags console

step "Bad input is refused and changes nothing"
ctl /Create /Monitor message /Message 5 /Action exec || echo "(exit code $?)"
ctl /Start /Id 999999 || echo "(exit code $?)"

step "End the server; the next request starts a new one, which loads the stored tasks"
ctl /Shutdown
sleep 2
ctl /Query

step "Clean up"
for id in $ids; do ctl /Delete /Id "$id"; done
ctl /Shutdown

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

# ---- Message road: post a window message to the server, see a program run ------------------
# A task whose message monitor watches the registered window message "KelvoDemo.Road" and
# whose exec action starts a small recorder program; another program (kelvo_post) then posts
# that message to the server's hidden window. The recorder writes down its command line
# (formatted from the task id and the message number) and the variables that the server set
# for it: the task id and the message number, in hexadecimal.
road_out="$build/demo-road"
road_post="$build/tests/monitors/kelvo_post.exe"
road_recorder="$build/tests/actions/kelvo_recorder.exe"
step "Message road: a task starts a program when another program posts its message"
if [ -f "$road_post" ] && [ -f "$road_recorder" ]; then
  sleep 2 # the server ended above; let it go before COM starts the next one
  rm -rf "$road_out"
  mkdir -p "$road_out"
  road_params="$(winepath -w "$road_out")\\task%u-message%u-%u.rec"
  printf '$ kelvoctl /Create /Monitor message /Message KelvoDemo.Road /Action exec /File kelvo_recorder.exe /Params "%s" /Format taskid /Flags nosave\n' "$road_params"
  road_created=$(wine "$bin/kelvoctl.exe" /Create /Monitor message /Message KelvoDemo.Road /Action exec \
      /File "$(winepath -w "$road_recorder")" /Params "$road_params" /Format taskid /Flags nosave | tr -d '\r')
  echo "$road_created"
  road_id="${road_created##* }"
  echo '$ kelvo_post KelvoDemo.Road'
  if wine "$road_post" KelvoDemo.Road; then echo "posted to the server window"; else echo "no server window"; fi
  for _ in $(seq 1 300); do
    ls "$road_out"/*.rec >/dev/null 2>&1 && break
    sleep 0.1
  done
  road_file=$(ls "$road_out"/*.rec 2>/dev/null | head -1 || true)
  if [ -n "$road_file" ]; then
    echo "the started program ($(basename "$road_file")) recorded:"
    sed 's/^/    /' "$road_file"
  else
    echo "the program did not run within 30 s"
  fi
  ctl /Delete /Id "$road_id"
  ctl /Shutdown
  rm -rf "$road_out"
else
  echo "kelvo_post or kelvo_recorder is not built"
fi

# ---- Printer status: an SNMP agent task against a live agent -------------------------------
# In network namespaces of their own (they need root; without them this part is skipped), with
# net-snmp's snmpd playing a network printer, and a Wine prefix and wineserver of their own.
step "Printer status: an SNMP agent task fires when the printer reports a condition"
root="$(cd "$(dirname "$0")/.." && pwd)"
snmp_conf="$(mktemp /tmp/kelvo-demo-snmpd.XXXXXX)"
echo "pass_persist .1.3.6.1.4.1.8072.9999 /bin/bash $root/tests/monitors/snmp-agent-values.sh" >"$snmp_conf"
KELVO_NETNS_SNMPD_CONF="$snmp_conf" bash "$root/tests/transport/run-netns.sh" --wine-script --agent any -- \
    bash "$root/scripts/demo-snmp.sh" "$build" || echo "(the SNMP part ended with exit code $?)"
rm -f "$snmp_conf"

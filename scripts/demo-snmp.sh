#!/usr/bin/env bash
# The printer-status part of the demo, run by demo.sh inside network namespaces of their own
# (tests/transport/run-netns.sh --wine-script): net-snmp's snmpd plays a network printer on
# 10.9.0.3 whose detected error state the demo changes, and a task of KelvoSrv.exe's SNMP agent
# monitor watches it, starting a recorder program when a condition that the mask selects
# appears, and again when the printer stops answering. Usage: demo-snmp.sh BUILD_DIR
set -uo pipefail
build="${1:?usage: demo-snmp.sh BUILD_DIR}"
bin="$build/bin"
recorder="$build/tests/actions/kelvo_recorder.exe"
if [ -n "${KELVO_NETNS_UNAVAILABLE:-}" ]; then
  echo "SNMP part skipped: $KELVO_NETNS_UNAVAILABLE"
  exit 0
fi
[ -f "$recorder" ] || { echo "SNMP part skipped: kelvo_recorder is not built"; exit 0; }

# The printer's value 1 of tests/monitors/snmp-agent-values.sh: two octets shaped like the
# printer MIB's hrPrinterDetectedErrorState (first octet: 0x80 low paper, 0x40 no paper, 0x20
# low toner, 0x10 no toner, 0x08 door open, 0x04 jammed, 0x02 offline, 0x01 service requested).
values="$KELVO_NETNS_WORK/values"
mkdir -p "$values"
printer_state() { printf 'octet\n%s\n' "$1" >"$values/value-1.new" && mv "$values/value-1.new" "$values/value-1"; }
printer_state "00 00"
out="$KELVO_NETNS_WORK/records"
mkdir -p "$out"
ctl() { printf '$ kelvoctl %s\n' "$*" | cut -c1-160; wine "$bin/kelvoctl.exe" "$@" | tr -d '\r'; }
wait_record() {
  for _ in $(seq 1 300); do
    f=$(ls "$out"/*.rec 2>/dev/null | head -1)
    if [ -n "$f" ]; then sleep 0.2; echo "the started program ($(basename "$f")) was given:"; grep -E '^env\.Kelvo' "$f" | sed 's/^env\./    /'; rm -f "$f"; return 0; fi
    sleep 0.1
  done
  echo "the program did not run within 30 s"
}

wine "$bin/KelvoSrv.exe" /RegServer

# The task: agent 10.9.0.3, community public, time-out 1 s, the printer's object, reference
# 00 00, mask 5F 00 (no paper, no toner, door open, jammed, offline, service requested; low
# paper and low toner do not matter), polled every 200 ms, firing once per set of conditions
# (quiet) and reporting when the printer answers again (answer).
params="$(winepath -w "$out")\\printer-task%u-data%u-status%u.rec"
printf '$ kelvoctl /Create /Monitor snmp /Agent 10.9.0.3 /Oid 1.3.6.1.4.1.8072.9999.1.1 /Reference 0000 /Mask 5F00 /Poll 200 /Timeout 1 /Options quiet,answer /Action exec /File kelvo_recorder.exe /Params ... /Format taskid /Flags nosave,notifyerror\n'
created=$(wine "$bin/kelvoctl.exe" /Create /Monitor snmp /Agent 10.9.0.3 /Oid 1.3.6.1.4.1.8072.9999.1.1 \
    /Reference 0000 /Mask 5F00 /Poll 200 /Timeout 1 /Options quiet,answer \
    /Action exec /File "$(winepath -w "$recorder")" \
    /Params "$params" /Format taskid /Flags nosave,notifyerror | tr -d '\r')
echo "$created"
id="${created##* }"
[[ "$id" =~ ^[0-9]+$ ]] || { echo "the task was not created"; exit 1; }
ctl /Show /Id "$id" | head -12

echo
echo "The printer reports low toner (20 00), which the mask leaves out: no program starts."
printer_state "20 00"
sleep 1.5
ls "$out"/*.rec >/dev/null 2>&1 && echo "unexpected: a program ran" || echo "nothing started"

echo
echo "The printer reports a paper jam and low toner (24 00): the task fires."
printer_state "24 00"
wait_record
ctl /Data /Id "$id"

echo
echo "The printer's address goes away (snmpset on the agent's switch): lost contact, status 0x30306."
snmpset -v1 -c private -r 0 -t 2 127.0.0.1 .1.3.6.1.4.1.8072.9999.2.3 i 0 >/dev/null
wait_record
echo
echo "It comes back, jam cleared: contact regained, status 0x30000."
printer_state "00 00"
snmpset -v1 -c private -r 0 -t 2 127.0.0.1 .1.3.6.1.4.1.8072.9999.2.3 i 1 >/dev/null
wait_record

ctl /Delete /Id "$id"
ctl /Shutdown

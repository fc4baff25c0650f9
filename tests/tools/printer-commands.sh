#!/usr/bin/env bash
# kelvoctl /Get, /Printer and /Create's own get against two agents of different makes, inside
# the namespaces of tests/transport/run-netns.sh --wine-script: net-snmp's snmpd on 127.0.0.1
# (with the printer error state of device 1 that printer-error-state.conf gives it) and
# snmpsim (pysnmp, not net-snmp) on 10.9.0.2 serving the printers this script writes, one
# .snmprec file a printer, picked by community. Nothing listens on 10.9.0.4.
# Usage: printer-commands.sh KELVOCTL.EXE RECORDER.EXE
set -u
kelvoctl="$1"
recorder="$(printf 'Z:%s' "$2" | tr '/' '\\')" # the program the notify action starts, in Windows form
if [ -n "${KELVO_NETNS_UNAVAILABLE:-}" ]; then echo "SKIPPED: no network namespace: $KELVO_NETNS_UNAVAILABLE"; exit 0; fi
command -v snmpsimd >/dev/null || { echo "snmpsimd is not installed (scripts/setup.sh installs snmpsim)" >&2; exit 1; }
# The tasks of /Create go to the server: register this build's in the run's own prefix (a copy
# of the build prefix's registry, which other tests may not have registered it in yet).
wine "$(dirname "$kelvoctl")/KelvoSrv.exe" /RegServer </dev/null >/dev/null 2>&1 ||
  { echo "registering KelvoSrv.exe in the run's prefix failed" >&2; exit 1; }

dir="$(mktemp -d /tmp/kelvo-printers.XXXXXX)"
sim_pid=""
snmpd_again=""
cleanup() {
  [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; }
  [ -n "$snmpd_again" ] && { kill "$snmpd_again" 2>/dev/null; wait "$snmpd_again" 2>/dev/null; }
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/data" "$dir/cache"

# A printer: system group, device 1 of the printer type, its status, error state, a general
# name, two trays, a page counter, three supplies (the level of the first is $1 of 1000) and
# an alert.
printer() { # level conditions-hex device-status
  cat <<EOT
1.3.6.1.2.1.1.1.0|4|Office Laser 4000 (simulated)
1.3.6.1.2.1.1.5.0|4|officeprinter
1.3.6.1.2.1.25.3.2.1.2.1|6|1.3.6.1.2.1.25.3.1.5
1.3.6.1.2.1.25.3.2.1.3.1|4|Office Laser 4000
1.3.6.1.2.1.25.3.2.1.5.1|2|$3
1.3.6.1.2.1.25.3.5.1.1.1|2|3
1.3.6.1.2.1.25.3.5.1.2.1|4x|$2
1.3.6.1.2.1.43.5.1.1.16.1|4|Front desk
1.3.6.1.2.1.43.8.2.1.9.1.1|2|500
1.3.6.1.2.1.43.8.2.1.9.1.2|2|250
1.3.6.1.2.1.43.8.2.1.10.1.1|2|200
1.3.6.1.2.1.43.8.2.1.10.1.2|2|-3
1.3.6.1.2.1.43.8.2.1.13.1.1|4|Tray 1
1.3.6.1.2.1.43.8.2.1.13.1.2|4|Tray 2
1.3.6.1.2.1.43.10.2.1.4.1.1|65|123456
1.3.6.1.2.1.43.11.1.1.4.1.1|2|3
1.3.6.1.2.1.43.11.1.1.4.1.2|2|3
1.3.6.1.2.1.43.11.1.1.4.1.3|2|4
1.3.6.1.2.1.43.11.1.1.6.1.1|4|Black Toner
1.3.6.1.2.1.43.11.1.1.6.1.2|4|Drum
1.3.6.1.2.1.43.11.1.1.6.1.3|4|Waste Toner
1.3.6.1.2.1.43.11.1.1.8.1.1|2|1000
1.3.6.1.2.1.43.11.1.1.8.1.2|2|-2
1.3.6.1.2.1.43.11.1.1.8.1.3|2|100
1.3.6.1.2.1.43.11.1.1.9.1.1|2|$1
1.3.6.1.2.1.43.11.1.1.9.1.2|2|-3
1.3.6.1.2.1.43.11.1.1.9.1.3|2|30
1.3.6.1.2.1.43.18.1.1.2.1.1|2|4
1.3.6.1.2.1.43.18.1.1.8.1.1|4|Toner low
EOT
}
printer 600 0000 2 >"$dir/data/printer-ok.snmprec"
printer 150 2000 3 >"$dir/data/printer-low.snmprec"
printer 50 0400 5 >"$dir/data/printer-jam.snmprec"
# An agent that is no printer: the system group only, and an INTEGER where a watch might look.
cat >"$dir/data/not-a-printer.snmprec" <<'EOT'
1.3.6.1.2.1.1.1.0|4|A file server
1.3.6.1.2.1.1.5.0|4|files
1.3.6.1.2.1.25.3.5.1.2.1|2|7
EOT
# A printer that answers its error state in one octet.
cat >"$dir/data/one-octet.snmprec" <<'EOT'
1.3.6.1.2.1.1.1.0|4|Small printer
1.3.6.1.2.1.25.3.5.1.2.1|4x|10
EOT
chmod -R a+rwX "$dir"
snmpsimd --data-dir="$dir/data" --cache-dir="$dir/cache" --agent-udpv4-endpoint=10.9.0.2:161 \
  --process-user=nobody --process-group=nogroup --logging-method=file:"$dir/snmpsim.log" &
sim_pid=$!
ready=0
for _ in $(seq 1 100); do
  if snmpget -v1 -c printer-ok -r 0 -t 1 10.9.0.2 1.3.6.1.2.1.1.5.0 >/dev/null 2>&1; then ready=1; break; fi
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$ready" = 1 ] || { cat "$dir/snmpsim.log" >&2; echo "snmpsimd did not answer" >&2; exit 1; }

failures=0
# check NAME EXPECTED-EXIT STDOUT-PART STDERR-PART -- kelvoctl arguments
check() {
  local name="$1" want="$2" out_part="$3" err_part="$4"; shift 5
  wine "$kelvoctl" "$@" >"$dir/out" 2>"$dir/err" </dev/null
  local got=$?
  local ok=1
  [ "$got" = "$want" ] || ok=0
  [ -z "$out_part" ] || grep -qF -- "$out_part" "$dir/out" || ok=0
  [ -z "$err_part" ] || grep -qF -- "$err_part" "$dir/err" || ok=0
  if [ "$ok" = 1 ]; then
    echo "ok    $name"
  else
    echo "FAIL  $name: exit $got (want $want), want [$out_part] on stdout and [$err_part] on stderr"
    sed 's/^/      out: /' "$dir/out"; sed 's/^/      err: /' "$dir/err"
    failures=$((failures + 1))
  fi
}

# /Printer: the levels, conditions and exit codes of a check.
check "report of a printer that is well" 0 "PRINTER OK - Front desk idle (3)" "" -- \
  /Printer /Agent 10.9.0.2 /Community printer-ok
check "every supply, tray and counter" 0 "supply 1        Black Toner: 60% (600 of 1000)" "" -- \
  /Printer /Agent 10.9.0.2 /Community printer-ok
for line in "supply 2        Drum: some remaining" "supply 3        Waste Toner: 30% full (30 of 100)" \
            "tray 1          Tray 1: 40% (200 of 500)" "tray 2          Tray 2: some remaining" \
            "page count      123456" "alert 1         warning: Toner low" \
            "description     Office Laser 4000 (simulated)" "conditions      none"; do
  check "report shows: $line" 0 "$line" "" -- /Printer /Agent 10.9.0.2 /Community printer-ok
done
check "low toner is a warning" 1 "PRINTER WARNING - device warning, lowToner, Black Toner 15%" "" -- \
  /Printer /Agent 10.9.0.2 /Community printer-low
check "a jam and empty toner are critical" 2 "PRINTER CRITICAL - device down, jammed, Black Toner 5%" "" -- \
  /Printer /Agent 10.9.0.2 /Community printer-jam
check "thresholds of the caller" 2 "Black Toner 60%" "" -- \
  /Printer /Agent 10.9.0.2 /Community printer-ok /Warn 80 /Crit 70
check "an agent that is no printer" 3 "shows no printer" "" -- /Printer /Agent 10.9.0.2 /Community not-a-printer
check "net-snmp without a printer device" 3 "shows no printer" "" -- /Printer /Agent 127.0.0.1
check "a community the agent does not know" 3 "PRINTER UNKNOWN - no answer from 10.9.0.2" "" -- \
  /Printer /Agent 10.9.0.2 /Community nobody-here /Timeout 1 /Retries 0
check "nothing listens" 3 "PRINTER UNKNOWN - no answer from 10.9.0.4" "" -- /Printer /Agent 10.9.0.4 /Timeout 1
check "an address that is none" 3 "does not resolve" "" -- /Printer /Agent 10.9.5.300
check "critical above the warning" 3 "" "must not be above /Warn" -- /Printer /Agent 10.9.0.2 /Warn 10 /Crit 20

# /Get: type and value, names and numbers, and every failure named.
check "get of a name from net-snmp" 0 'sysName.0 (1.3.6.1.2.1.1.5.0) = OCTET STRING 11 octets: 6B 65 6C 76 6F 2D 6E 65 74 6E 73 "kelvo-netns"' "" -- \
  /Get /Agent 127.0.0.1 /Oid SNMPv2-MIB::sysName.0
check "get of the error state in hex" 0 "hrPrinterDetectedErrorState.1 (1.3.6.1.2.1.25.3.5.1.2.1) = OCTET STRING 2 octets: 00 00" "" -- \
  /Get /Agent 127.0.0.1 /Oid HOST-RESOURCES-MIB::hrPrinterDetectedErrorState.1
check "get of a number with a leading dot" 0 "= OCTET STRING 2 octets: 20 00" "" -- \
  /Get /Agent 10.9.0.2 /Community printer-low /Oid .1.3.6.1.2.1.25.3.5.1.2.1
check "get of a counter from snmpsim" 0 "prtMarkerLifeCount.1.1 (1.3.6.1.2.1.43.10.2.1.4.1.1) = Counter 123456" "" -- \
  /Get /Agent 10.9.0.2 /Community printer-ok /Oid prtMarkerLifeCount.1.1
check "get of an integer" 0 "prtMarkerSuppliesLevel.1.1 (1.3.6.1.2.1.43.11.1.1.9.1.1) = INTEGER 600" "" -- \
  /Get /Agent 10.9.0.2 /Community printer-ok /Oid prtMarkerSuppliesLevel.1.1
check "get of an object the agent lacks" 2 "" "noSuchName (2)" -- \
  /Get /Agent 10.9.0.2 /Community printer-ok /Oid prtMarkerSuppliesLevel.1.9
check "get from nothing" 2 "" "no answer from 10.9.0.4 within 1 s and 0 retries" -- \
  /Get /Agent 10.9.0.4 /Oid sysName /Timeout 1 /Retries 0
check "get from an address that is none" 2 "" '"10.9.5.300" does not resolve' -- /Get /Agent 10.9.5.300 /Oid sysName
check "get of a name kelvoctl does not know" 1 "" '"prtFoo" is not an object name' -- /Get /Agent 10.9.0.2 /Oid prtFoo.1
check "get of a column without its row" 1 "" "give the row's index" -- /Get /Agent 10.9.0.2 /Oid hrPrinterStatus

# /Create of an SNMP task asks the agent once itself and warns, on standard error, when the
# task could never judge what comes back; the task is made all the same (exit 0).
create() { # name stderr-part (empty: no warning at all) -- agent community object
  local name="$1" err_part="$2"; shift 3
  check "create: $name" 0 "Created task" "$err_part" -- /Create /Monitor snmp /Agent "$1" /Community "$2" /Oid "$3" \
    /Reference 0000 /Timeout 1 /Retries 0 /Flags nosave,nostart /Action none
  if [ -z "$err_part" ] && [ -s "$dir/err" ]; then
    echo "FAIL  create: $name: a warning where none was due"; sed 's/^/      err: /' "$dir/err"
    failures=$((failures + 1))
  fi
  local id
  id="$(sed -n 's/^Created task \([0-9]*\).*/\1/p' "$dir/out")"
  [ -n "$id" ] && wine "$kelvoctl" /Delete /Id "$id" >/dev/null 2>&1 </dev/null
}
create "an agent that answers as the task expects" "" -- 10.9.0.2 printer-ok hrPrinterDetectedErrorState.1
create "nothing listens" "kelvoctl: warning: a get of 1.3.6.1.2.1.25.3.5.1.2.1: no answer from 10.9.0.4" -- \
  10.9.0.4 public hrPrinterDetectedErrorState.1
create "an address that is none" '"10.9.5.300" does not resolve' -- 10.9.5.300 public hrPrinterDetectedErrorState.1
create "one octet where the task judges two" "answers 1 octet; the task expects 2" -- \
  10.9.0.2 one-octet hrPrinterDetectedErrorState.1
create "an INTEGER" "answers an INTEGER; this monitor judges octet strings" -- \
  10.9.0.2 not-a-printer hrPrinterDetectedErrorState.1
create "an object the agent lacks" "noSuchName (2)" -- 10.9.0.2 printer-ok hrPrinterDetectedErrorState.7

# The preset's notify action: the program hears which condition appeared and which cleared,
# once each, from its arguments and variables.
rec="$dir/event.rec"
winrec="$(printf 'Z:%s' "$rec" | tr '/' '\\')"
setstate() { snmpset -v1 -c private -r 1 -t 2 127.0.0.1 1.3.6.1.2.1.25.3.5.1.2.1 x "$1" >/dev/null || echo "FAIL  snmpset $1"; }
event() { # name, then the record's lines that must be there
  local name="$1"; shift
  for _ in $(seq 1 600); do [ -f "$rec" ] && break; sleep 0.1; done # up to a minute on a loaded machine
  if [ ! -f "$rec" ]; then echo "FAIL  $name: the program was not started"; failures=$((failures + 1)); return; fi
  local line
  for line in "$@"; do
    grep -qxF -- "$line" "$rec" || { echo "FAIL  $name: no line [$line]"; sed 's/^/      rec: /' "$rec"; failures=$((failures + 1)); }
  done
  echo "ok    $name"
  rm -f "$rec"
}
setstate 0000
wine "$kelvoctl" /Create /Preset printer-errors /Agent 127.0.0.1 /Poll 500 /Timeout 1 /Flags nosave,notifyerror \
  /Action notify /File "$recorder" /Params "$winrec" >"$dir/out" 2>"$dir/err" </dev/null
id="$(sed -n 's/^Created task \([0-9]*\).*/\1/p' "$dir/out")"
if [ -z "$id" ]; then
  echo "FAIL  preset with /Action notify was not made"; cat "$dir/out" "$dir/err"; failures=$((failures + 1))
else
  setstate 0400
  event "a jam appears" "arg2=appeared" "arg3=jammed" "arg4=none" "arg5=jammed" "env.KelvoEvent=appeared" \
    "env.KelvoAppeared=jammed" "env.KelvoConditions=jammed" "env.KelvoAgent=127.0.0.1"
  # A bit outside the watched conditions changes the value, but no condition of the watch.
  setstate 0420
  sleep 2
  if [ -f "$rec" ]; then echo "FAIL  an event for an unwatched bit"; sed 's/^/      rec: /' "$rec"; failures=$((failures + 1)); rm -f "$rec"; else echo "ok    no event for an unwatched bit"; fi
  setstate 1400
  event "no toner besides" "arg2=appeared" "arg3=noToner" "arg4=none" "arg5=noToner,jammed"
  setstate 0000
  event "both clear" "arg2=cleared" "arg3=none" "arg4=noToner,jammed" "arg5=none" "env.KelvoCleared=noToner,jammed"
  # Nothing more while nothing changes (several polls of the same value).
  sleep 3
  if [ -f "$rec" ]; then echo "FAIL  an event without a change"; sed 's/^/      rec: /' "$rec"; failures=$((failures + 1)); else echo "ok    no event without a change"; fi
  # The printer goes silent, then answers again: each once.
  work="${KELVO_NETNS_WORK:-}"
  if [ -n "$work" ] && [ -f "$work/snmpd.pid" ]; then
    kill "$(cat "$work/snmpd.pid")" 2>/dev/null
    event "the printer goes silent" "arg2=lost" "env.KelvoEvent=lost" "env.KelvoStatusUL=30306"
    SNMP_PERSISTENT_DIR="$work/persist" MIBS="" snmpd -f -Lf "$work/snmpd-again.log" -C -c "$work/snmpd.conf" \
      -p "$dir/snmpd.pid" udp:127.0.0.1:161 &
    snmpd_again=$!
    event "the printer answers again" "arg2=regained" "env.KelvoEvent=regained" "env.KelvoStatusUL=30000"
  else
    echo "FAIL  the agent's process is not known"; failures=$((failures + 1))
  fi
  # /Data and /Show say what the last poll saw (a server without the outcome properties says
  # that it does not tell).
  check "/Data tells the last outcome" 0 "outcome       " "" -- /Data /Id "$id"
  sed "s/^/      /" "$dir/out"
  grep -qE "outcome       (answers 2 octets since|outcome unknown)" "$dir/out" ||
    { echo "FAIL  /Data outcome words"; cat "$dir/out"; failures=$((failures + 1)); }
  check "/Show tells the last outcome" 0 "    outcome       " "" -- /Show /Id "$id"
  wine "$kelvoctl" /Delete /Id "$id" >/dev/null 2>&1 </dev/null
fi

echo "$failures failed"
[ "$failures" = 0 ]

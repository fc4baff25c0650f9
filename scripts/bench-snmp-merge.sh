#!/usr/bin/env bash
# The SNMP agent monitor with many agents, beside net-snmp, in one run: N agent addresses
# (default 1000) on the loopback of network namespaces of their own answer at once through a
# small UDP responder (bench/snmp/udp_responder.py); under Wine, snmp_merge_poll.exe drives one
# merged poll of N SNMP agent tasks from one thread and measures memory and threads with the
# tasks started separately and merged; natively, netsnmp_serial_gets makes the same N gets one
# after another with snmp_synch_response. Needs root (the namespaces).
#   bench-snmp-merge.sh [N] [rounds]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
broot="${KELVO_BUILD_ROOT:-$root/build}"
count="${1:-1000}"
rounds="${2:-5}"
win="$broot/bench-win"
native="$broot/bench-native"
jobs="${KELVO_JOBS:-6}"

if [ "${KELVO_BENCH_INNER:-}" != 1 ]; then
  cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DKELVO_BENCH=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
  cmake --build "$native" -j "$jobs" --target netsnmp_serial_gets >"$broot/bench-snmp-merge-native.log" 2>&1 || { echo "native build failed"; exit 1; }
  cmake -S "$root" -B "$win" -DCMAKE_BUILD_TYPE=Release -DKELVO_BENCH=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null || exit 1
  cmake --build "$win" -j "$jobs" --target snmp_merge_poll >"$broot/bench-snmp-merge-win.log" 2>&1 || { echo "Windows build failed"; exit 1; }
  BUILD_DIR="$win"
  . "$root/scripts/wine-env.sh"
  trap kelvo_wine_stop EXIT
  kelvo_wine_start
  KELVO_BENCH_INNER=1 bash "$root/tests/transport/run-netns.sh" --wine-script --agent none -- \
      bash "$0" "$count" "$rounds"
  exit $?
fi

# ---- inside the namespaces
if [ -n "${KELVO_NETNS_UNAVAILABLE:-}" ]; then echo "skipped: $KELVO_NETNS_UNAVAILABLE"; exit 0; fi
ulimit -n 8192
{
  for i in $(seq 0 $((count - 1))); do echo "addr add 10.9.$((2 + i / 250)).$((1 + i % 250))/32 dev lo"; done
} | ip -batch - || { echo "agent addresses cannot be added"; exit 1; }
ready="$KELVO_NETNS_WORK/responder-ready"
python3 "$root/bench/snmp/udp_responder.py" "$ready" &
responder=$!
trap 'kill "$responder" 2>/dev/null; wait "$responder" 2>/dev/null' EXIT
for _ in $(seq 1 100); do [ -f "$ready" ] && break; sleep 0.05; done
[ -f "$ready" ] || { echo "the responder did not start"; exit 1; }

# The wineserver of this run's prefix, whose CPU time belongs to every Wine socket call.
wspid=""
for p in $(pgrep -x wineserver) $(pgrep -x wineserver64); do
  if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then wspid=$p; fi
done
results="$KELVO_NETNS_WORK/results"
KELVO_WINESERVER_PID="$wspid" wine "$win/bench/monitors/snmp_merge_poll.exe" "$count" "$rounds" </dev/null \
  | tr -d '\r' >"$results" || { cat "$results"; echo "snmp_merge_poll failed"; exit 1; }
"$native/bench/snmp/netsnmp_serial_gets" "$count" "$rounds" >>"$results" || { echo "netsnmp_serial_gets failed"; exit 1; }
[ -n "$wspid" ] || echo "(the wineserver was not found: its CPU time is not counted)"

value() { awk -v k="$1" '$1 == k {print $2}' "$results"; }
echo "== $count agents, median of $rounds rounds"
cat "$results"
awk -v ow="$(value merged-wall-us-per-get)" -v oc="$(value merged-cpu-us-per-get)" \
    -v os="$(value merged-wineserver-cpu-us-per-get)" \
    -v nw="$(value netsnmp-sessions-wall-us-per-get)" -v nc="$(value netsnmp-sessions-cpu-us-per-get)" \
    -v xw="$(value netsnmp-openclose-wall-us-per-get)" -v xc="$(value netsnmp-openclose-cpu-us-per-get)" 'BEGIN {
  printf "BENCH-RATIO %.4f merged poll wall per get / net-snmp sessions (target <= 1.0)\n", ow / nw
  printf "BENCH-RATIO %.4f merged poll CPU per get, program + wineserver / net-snmp sessions (target <= 1.0)\n", (oc + os) / nc
  printf "BENCH-RATIO %.4f merged poll wall per get / net-snmp open-get-close\n", ow / xw
  printf "BENCH-RATIO %.4f merged poll CPU per get, program + wineserver / net-snmp open-get-close\n", (oc + os) / xc
}'

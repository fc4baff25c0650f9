#!/usr/bin/env bash
# The SNMP agent monitor with many agents, beside net-snmp, in one run: N agent addresses
# (default 1000) in a network namespace of their own answer at once through a small UDP
# responder (bench/snmp/udp_responder.py), reached from the namespaces of run-netns.sh; under Wine, snmp_merge_poll.exe drives one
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
# The agents live in a network namespace of their own behind a veth pair (kr0 here, kr1
# there), so that the client's namespace keeps its few addresses: the library looks at the
# local host's addresses for every request, and 1,000 of them would be the benchmark's cost.
ready="$KELVO_NETNS_WORK/responder-ready"
agents="$KELVO_NETNS_WORK/agent-addresses"
for i in $(seq 0 $((count - 1))); do echo "addr add 10.9.$((2 + i / 250)).$((1 + i % 250))/32 dev lo"; done >"$agents"
unshare -n bash -c '
  for _ in $(seq 1 200); do ip link show kr1 >/dev/null 2>&1 && break; sleep 0.05; done
  ip link set lo up && ip link set kr1 up && ip addr add 10.9.9.2/24 dev kr1 &&
    ip route add default via 10.9.9.1 && ip -batch "$1" || exit 1
  exec python3 "$2" "$3"' agents "$agents" "$root/bench/snmp/udp_responder.py" "$ready" &
responder=$!
trap 'kill "$responder" 2>/dev/null; wait "$responder" 2>/dev/null' EXIT
ip link add kr0 type veth peer name kr1 && ip link set kr1 netns "$responder" && ip link set kr0 up &&
  ip addr add 10.9.9.1/24 dev kr0 && ip route add 10.9.0.0/16 via 10.9.9.2 dev kr0 ||
  { echo "the agents' namespace cannot be linked"; exit 1; }
# The host name leads to the address on kr0, as a host's name leads to its network card: the
# library's sockets bind to the host name's addresses, and under Wine a socket bound to an
# address takes datagrams only from that address's interface.
printf '127.0.0.1 localhost\n10.9.9.1 kelvo-netns\n' >"$KELVO_NETNS_WORK/hosts"
for _ in $(seq 1 200); do [ -f "$ready" ] && break; sleep 0.05; done
[ -f "$ready" ] || { echo "the responder did not start"; exit 1; }
last="10.9.$((2 + (count - 1) / 250)).$((1 + (count - 1) % 250))"
snmpget -v1 -c public -r 0 -t 1 -On 10.9.2.1 1.3.6.1.2.1.25.3.5.1.2.1 >/dev/null &&
  snmpget -v1 -c public -r 0 -t 1 -On "$last" 1.3.6.1.2.1.25.3.5.1.2.1 >/dev/null ||
  { echo "the agents do not answer snmpget"; ip route; ip addr; exit 1; }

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

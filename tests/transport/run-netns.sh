#!/usr/bin/env bash
# Runs a network test program inside network, mount and host-name namespaces of its own, so
# that everything it sends (requests to port 161, broadcasts, the STATCHECK probe) stays in
# them. Usage:
#   run-netns.sh [--wine|--wine-script] [--agent loopback|any|none] [--layout plain|crowded|bridge|fifty] -- PROGRAM ARGS...
#
# Inside: loopback up with 10.9.0.1-4 on it; a veth pair kv0/kv1 with link-local addresses
# fe80::a1 (kv0) and fe80::b1 (kv1), a global fd00:9::1 on kv0 and a default route through
# kv0; the host name "kelvo-netns" resolved by a hosts file of the run's own (the tests
# rewrite it to choose the local addresses); net-snmp's snmpd on 127.0.0.1:161 (loopback) or
# on every address (any). --wine runs the program under Wine with a prefix of its own (the
# registry of $WINEPREFIX copied, its drive_c shared) and a wineserver of its own started
# inside the namespaces (Wine's sockets live in the wineserver); --wine-script prepares the same
# prefix and wineserver but runs PROGRAM natively (a script that calls wine itself, with the
# run's paths given in Windows form). When the namespaces cannot be
# made the program still runs, with KELVO_NETNS_UNAVAILABLE giving the reason, and its tests
# report themselves skipped.
#
# --layout bridge makes a small local network instead of the veth pair: a bridge br0 with
# 10.9.3.1/24 and fe80::a1 (the host name's two addresses), and seven agent namespaces on it,
# each joined by a veth pair and running its own snmpd (--agent is then not used):
#   ag1 to ag3  10.9.3.11-13  printers of the make (device identifier below 1.3.6.1.4.1.11.2.3.9.1)
#   ag4         10.9.3.14     a printer of another make
#   ag5         10.9.3.15     no printer (no first device at all)
#   ag6         fe80::16      IPv6 only (link-local), a printer of the make
#   ag7         10.9.3.17     a device whose two objects are texts that spell a printer of the make
# Each answers sysName.0 with its own name. --layout fifty makes the same bridge with fifty
# plain agents instead (a101 to a150 on 10.9.3.101-150, IPv4 only), for the discovery
# benchmark. The layout's facts reach the program as KELVO_NETNS_LAYOUT and
# KELVO_NETNS_BR0_INDEX.
set -u
wine=0
script=0
agent=loopback
layout=plain
orig=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --wine) wine=1; shift ;;
    --wine-script) wine=1; script=1; shift ;;
    --agent) agent="$2"; shift 2 ;;
    --layout) layout="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "run-netns: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "run-netns: no program given" >&2; exit 2; }

run_program() {
  if [ "$wine" = 1 ] && [ "$script" = 0 ]; then
    wine "$@"
  else
    "$@"
  fi
}

if [ -z "${KELVO_NETNS_INNER:-}" ]; then
  reason=""
  if ! unshare -n -u -m true 2>/dev/null; then
    reason="cannot create network, mount and UTS namespaces here (unshare -n -u -m failed; needs root)"
  elif ! command -v snmpd >/dev/null 2>&1 && [ "$agent" != none ]; then
    reason="snmpd is not installed (scripts/setup.sh installs it)"
  fi
  if [ -n "$reason" ]; then
    echo "run-netns: $reason"
    KELVO_NETNS_UNAVAILABLE="$reason" run_program "$@"
    exit $?
  fi
  KELVO_NETNS_INNER=1 exec unshare -n -u -m --propagation private bash "$0" "${orig[@]}"
fi

# ---- inside the namespaces
work="$(mktemp -d /tmp/kelvo-netns.XXXXXX)"
# Helpers that the agent starts (pass_persist scripts) find the run's files here.
export KELVO_NETNS_WORK="$work"
snmpd_pid=""
cleanup() {
  if [ -n "$snmpd_pid" ]; then kill "$snmpd_pid" 2>/dev/null; wait "$snmpd_pid" 2>/dev/null; fi
  for p in ${agent_pids[@]+"${agent_pids[@]}"}; do kill "$p" 2>/dev/null; done
  for p in ${agent_pids[@]+"${agent_pids[@]}"}; do wait "$p" 2>/dev/null; done
  if [ "$wine" = 1 ]; then WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "run-netns: $*" >&2; exit 1; }

agent_pids=()
ip link set lo up || fail "loopback cannot be brought up"
bridged=0
case "$layout" in bridge|fifty) bridged=1; agent=none ;; esac
for a in 10.9.0.1 10.9.0.2 10.9.0.3 10.9.0.4; do ip addr add "$a/32" dev lo || fail "address $a"; done
if [ "$bridged" = 0 ]; then
  ip link add kv0 type veth peer name kv1 || fail "veth pair cannot be made"
  for i in kv0 kv1; do ip link set "$i" addrgenmode none 2>/dev/null; ip link set "$i" up; done
  ip -6 addr add fe80::a1/64 dev kv0 nodad || fail "link-local address"
  ip -6 addr add fd00:9::1/64 dev kv0 nodad || fail "global address"
  ip -6 addr add fe80::b1/64 dev kv1 nodad || fail "peer link-local address"
  ip addr add 10.9.1.1/24 dev kv0
  ip addr add 10.9.1.2/24 dev kv1
  ip route add default dev kv0
fi
if [ "$layout" = crowded ]; then
  for n in $(seq 1 55); do ip -6 addr add "fe80::1:$n/64" dev kv1 nodad; done
fi

hostname kelvo-netns
if [ "$bridged" = 1 ]; then
  cat >"$work/hosts" <<'EOF'
127.0.0.1 localhost
::1 localhost
10.9.3.1 kelvo-netns
fe80::a1 kelvo-netns
EOF
else
  cat >"$work/hosts" <<'EOF'
127.0.0.1 localhost
::1 localhost
10.9.0.1 kelvo-netns
10.9.0.2 kelvo-netns
fe80::a1 kelvo-netns
fd00:9::1 kelvo-netns
EOF
fi
# No name server is reachable in here: queries fail at once instead of waiting.
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$work/resolv.conf"
mount --bind "$work/hosts" /etc/hosts || fail "hosts file cannot be mounted"
mount --bind "$work/resolv.conf" /etc/resolv.conf || fail "resolver configuration cannot be mounted"

export KELVO_NETNS=1
ifindex() { ip -o link show "$1" 2>/dev/null | cut -d: -f1; }
export KELVO_NETNS_KV0_INDEX="$(ifindex kv0)"
export KELVO_NETNS_KV1_INDEX="$(ifindex kv1)"
# Wine programs open the files through drive Z:, which a prefix maps to the root.
path_for_program() { if [ "$wine" = 1 ]; then printf 'Z:%s\n' "$1" | tr '/' '\\'; else echo "$1"; fi; }
export KELVO_NETNS_HOSTS="$(path_for_program "$work/hosts")"
export KELVO_NETNS_SETMARK="$(path_for_program "$work/set-value")"
export KELVO_SNMP_REFERENCE="$(path_for_program "$work/reference")"
export KELVO_NETNS_DIR="$(path_for_program "$work")"

peer() { snmpget -v1 -c public -r 0 -t 1 "$@" 2>/dev/null; }

# One agent of the bridge layout: name, IPv4 address (empty: IPv6 only), link-local address,
# device type and device identifier of its first device (empty: none), and their value type
# (object_id unless given).
bridge_agent() {
  local name="$1" v4="$2" v6="$3" devtype="$4" devid="$5" vtype="${6:-object_id}"
  local dir="$work/$name"
  mkdir -p "$dir/persist"
  unshare -n sleep 600 &
  local holder=$!
  agent_pids+=("$holder")
  # The holder's namespace exists once unshare has exec'ed sleep.
  for _ in $(seq 1 100); do
    [ "$(readlink "/proc/$holder/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.02
  done
  ip link add "v$name" type veth peer name eth0 netns "$holder" || fail "veth pair for $name"
  ip link set "v$name" addrgenmode none 2>/dev/null
  { ip link set "v$name" master br0 && ip link set "v$name" up; } || fail "bridge port for $name"
  nsenter -t "$holder" -n sh -c "ip link set lo up && ip link set eth0 addrgenmode none 2>/dev/null; \
    ip link set eth0 up && ip -6 addr add $v6/64 dev eth0 nodad ${v4:+&& ip addr add $v4/24 dev eth0}" ||
    fail "addresses of $name"
  {
    echo "rocommunity public"
    echo "rocommunity6 public"
    echo "sysname $name"
    if [ -n "$devtype" ]; then
      echo "override 1.3.6.1.2.1.25.3.2.1.2.1 $vtype $devtype"
      echo "override 1.3.6.1.2.1.25.3.2.1.4.1 $vtype $devid"
    fi
  } >"$dir/snmpd.conf"
  local listen="udp:161"
  [ -z "$v4" ] && listen="udp6:161"
  SNMP_PERSISTENT_DIR="$dir/persist" MIBS="" nsenter -t "$holder" -n \
    snmpd -f -Lf "$dir/snmpd.log" -C -c "$dir/snmpd.conf" -p "$dir/snmpd.pid" "$listen" &
  agent_pids+=("$!")
}
if [ "$bridged" = 1 ]; then
  ip link add br0 type bridge || fail "bridge cannot be made"
  ip link set br0 addrgenmode none 2>/dev/null
  ip link set br0 up
  ip addr add 10.9.3.1/24 dev br0 || fail "bridge address"
  ip -6 addr add fe80::a1/64 dev br0 nodad || fail "bridge link-local address"
  ip route add default dev br0
  if [ "$layout" = bridge ]; then
    printer=1.3.6.1.2.1.25.3.1.5
    make=1.3.6.1.4.1.11.2.3.9.1
    bridge_agent ag1 10.9.3.11 fe80::11 "$printer" "$make.2.1"
    bridge_agent ag2 10.9.3.12 fe80::12 "$printer" "$make.2.2"
    bridge_agent ag3 10.9.3.13 fe80::13 "$printer" "$make.2.3"
    bridge_agent ag4 10.9.3.14 fe80::14 "$printer" "1.3.6.1.4.1.2435.2.3.9.1"
    bridge_agent ag5 10.9.3.15 fe80::15 "" ""
    bridge_agent ag6 "" fe80::16 "$printer" "$make.2.6"
    bridge_agent ag7 10.9.3.17 fe80::17 "$printer" "$make.2.7" octet_str
    agents=(10.9.3.11 10.9.3.12 10.9.3.13 10.9.3.14 10.9.3.15 10.9.3.17 "udp6:[fe80::16%br0]:161")
  else
    agents=()
    for n in $(seq 101 150); do
      bridge_agent "a$n" "10.9.3.$n" "fe80::$n" "" ""
      agents+=("10.9.3.$n")
    done
  fi
  if [ "$layout" = bridge ]; then
    # Forged answers for the discovery tests, while they create the marker file.
    python3 "$(dirname "$0")/spoof_responder.py" "$work/spoof" "$work/spoof-ready" &
    agent_pids+=("$!")
    for _ in $(seq 1 100); do [ -e "$work/spoof-ready" ] && break; sleep 0.1; done
    [ -e "$work/spoof-ready" ] || fail "the forging responder did not start"
    export KELVO_NETNS_SPOOF_MARK="$(path_for_program "$work/spoof")"
  fi
  export KELVO_NETNS_LAYOUT="$layout"
  export KELVO_NETNS_BR0_INDEX="$(ip -o link show br0 | cut -d: -f1)"
  for a in "${agents[@]}"; do
    ready=0
    for _ in $(seq 1 100); do
      if peer -Oqv "$a" 1.3.6.1.2.1.1.5.0 >/dev/null; then ready=1; break; fi
      sleep 0.1
    done
    [ "$ready" = 1 ] || { cat "$work"/ag*/snmpd.log >&2; fail "the agent at $a did not answer"; }
  done
fi
if [ "$agent" != none ]; then
  mkdir -p "$work/persist"
  cat >"$work/snmpd.conf" <<'EOF'
rocommunity public
rwcommunity private
EOF
  # Lines a test adds to the agent's configuration (pass scripts for the values it drives).
  if [ -n "${KELVO_NETNS_SNMPD_CONF:-}" ]; then
    cat "$KELVO_NETNS_SNMPD_CONF" >>"$work/snmpd.conf" || fail "agent configuration $KELVO_NETNS_SNMPD_CONF"
  fi
  listen="udp:127.0.0.1:161"
  [ "$agent" = any ] && listen="udp:161"
  SNMP_PERSISTENT_DIR="$work/persist" MIBS="" snmpd -f -Lf "$work/snmpd.log" -C -c "$work/snmpd.conf" \
    -p "$work/snmpd.pid" "$listen" &
  snmpd_pid=$!
  ready=0
  for _ in $(seq 1 100); do
    if peer -Oqv 127.0.0.1 1.3.6.1.2.1.1.1.0 >/dev/null; then ready=1; break; fi
    kill -0 "$snmpd_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$ready" = 1 ] || { cat "$work/snmpd.log" >&2; fail "snmpd did not answer"; }
  # What net-snmp's own tools print for the objects the tests read.
  unquote() { local v="$1"; v="${v#\"}"; echo "${v%\"}"; }
  {
    echo "sysDescr=$(unquote "$(peer -Oqv 127.0.0.1 1.3.6.1.2.1.1.1.0)")"
    echo "sysObjectID=$(peer -Oqvn 127.0.0.1 1.3.6.1.2.1.1.2.0)"
    next="$(snmpgetnext -v1 -c public -r 0 -t 1 -On -Oq 127.0.0.1 1.3.6.1.2.1.1.1.0 2>/dev/null)"
    echo "nextName=${next%% *}"
    echo "nextValue=${next#* }"
  } >"$work/reference"
fi

if [ "$wine" = 1 ]; then
  : "${WINEPREFIX:?run-netns: WINEPREFIX must name the prefix of the build}"
  # A prefix of its own for a wineserver of its own: the registry files and drive links are
  # copied, the large drive_c is shared (the tests only read it).
  mkdir -p "$work/prefix"
  for f in "$WINEPREFIX"/*.reg "$WINEPREFIX"/.update-timestamp; do
    [ -e "$f" ] && { cp -a "$f" "$work/prefix/" || fail "Wine prefix cannot be copied"; }
  done
  cp -a "$WINEPREFIX/dosdevices" "$work/prefix/" || fail "Wine prefix cannot be copied"
  ln -s "$WINEPREFIX/drive_c" "$work/prefix/drive_c" || fail "Wine prefix cannot be linked"
  export WINEPREFIX="$work/prefix"
  wineserver -p >/dev/null 2>&1
  wine cmd /c exit >/dev/null 2>&1 </dev/null
fi

run_program "$@" </dev/null
status=$?

# A set made by the tests is read back with net-snmp's own tool.
if [ $status -eq 0 ] && [ -f "$work/set-value" ]; then
  want="$(cat "$work/set-value")"
  got="$(peer -Oqv 127.0.0.1 1.3.6.1.2.1.1.4.0)"
  got="${got#\"}"; got="${got%\"}"
  if [ "$got" != "$want" ]; then
    echo "run-netns: snmpget reads sysContact.0 as [$got], the test set [$want]" >&2
    status=1
  else
    echo "run-netns: snmpget confirms sysContact.0 = [$got]"
  fi
fi
exit $status

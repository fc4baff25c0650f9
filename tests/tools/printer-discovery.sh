#!/usr/bin/env bash
# kelvoctl /Discover on the small network of tests/transport/run-netns.sh --layout bridge:
# printers of two makes (ag1 to ag4 on IPv4, ag6 on IPv6 only), an agent without devices (ag5)
# and one whose device objects are texts that only spell a printer (ag7). The broadcast stays
# inside the run's own namespaces.
# Usage: printer-discovery.sh KELVOCTL.EXE
set -u
kelvoctl="$1"
if [ -n "${KELVO_NETNS_UNAVAILABLE:-}" ]; then echo "SKIPPED: no network namespace: $KELVO_NETNS_UNAVAILABLE"; exit 0; fi
[ "${KELVO_NETNS_LAYOUT:-}" = bridge ] || { echo "needs run-netns.sh --layout bridge" >&2; exit 1; }
out="$(mktemp)"; err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
failures=0
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }

wine "$kelvoctl" /Discover /Seconds 3 >"$out" 2>"$err" </dev/null
rc=$?
sed 's/^/      /' "$out" "$err"
[ "$rc" = 0 ] || fail "/Discover exited $rc"
# Each printer once, with its name (sysName) and status; the others not at all.
for a in 11:ag1 12:ag2 13:ag3 14:ag4; do
  n="$(grep -c "^10\.9\.3\.${a%%:*} " "$out")"
  [ "$n" = 1 ] || fail "10.9.3.${a%%:*} listed $n times"
  grep -E "^10\.9\.3\.${a%%:*} +${a#*:} " "$out" >/dev/null || fail "10.9.3.${a%%:*} without its name ${a#*:}"
done
grep -E "^10\.9\.3\.11 .*(running|unknown|idle|status)" "$out" >/dev/null || fail "no status for 10.9.3.11"
for a in 10.9.3.15 10.9.3.17 10.9.3.1 255.255.255.255; do
  ! grep -q "^$a " "$out" || fail "$a is no printer but is listed"
done
grep -q " printers of [0-9]* agents that answered" "$out" || fail "no summary line"
# Seconds are checked before anything is sent.
wine "$kelvoctl" /Discover /Seconds 0 >"$out" 2>"$err" </dev/null
rc=$?
[ "$rc" = 1 ] && grep -q "/Seconds needs a number from 1 to 600" "$err" || fail "/Seconds 0: exit $rc, $(cat "$err")"
echo "$failures failed"
[ "$failures" = 0 ]

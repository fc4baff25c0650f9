#!/usr/bin/env bash
# The watched values of the SNMP agent monitor's tests, served by snmpd through pass_persist
# below netSnmpPlaypen (1.3.6.1.4.1.8072.9999). The tests drive them through files in the
# namespace run's work directory ($KELVO_NETNS_WORK/values):
#   .1.N  get: the file value-N holds the answer's type and value lines as snmpd takes them
#         (for example "octet" and "11 00 00 00"); no file, no such object.
#   .2.N  integer: 1 while the address 10.9.0.N is on the loopback. A set of 0 takes it off,
#         so that the agent there stops answering; 1 puts it back. The set is answered once
#         it is done.
base=.1.3.6.1.4.1.8072.9999
dir="${KELVO_NETNS_WORK:-/nonexistent}/values"
while IFS= read -r command; do
  case "$command" in
    PING) echo PONG ;;
    get)
      IFS= read -r oid
      n="${oid#$base.1.}"
      if [ "$n" != "$oid" ] && [[ "$n" =~ ^[0-9]+$ ]] && [ -f "$dir/value-$n" ]; then
        { IFS= read -r type; IFS= read -r value; } <"$dir/value-$n"
        printf '%s\n%s\n%s\n' "$oid" "$type" "$value"
      elif n="${oid#$base.2.}" && [ "$n" != "$oid" ] && [[ "$n" =~ ^[0-9]+$ ]]; then
        # An object must exist for a set of it: it reads as whether the address is there.
        if ip -o addr show dev lo | grep -q " 10\.9\.0\.$n/"; then up=1; else up=0; fi
        printf '%s\ninteger\n%s\n' "$oid" "$up"
      else
        echo NONE
      fi ;;
    getnext) IFS= read -r oid; echo NONE ;;
    set)
      IFS= read -r oid
      IFS= read -r typed
      n="${oid#$base.2.}"
      value="${typed#* }"
      if [ "$n" = "$oid" ] || ! [[ "$n" =~ ^[0-9]+$ ]]; then
        echo not-writable
      elif [ "$value" = 0 ]; then
        ip addr del "10.9.0.$n/32" dev lo 2>/dev/null; echo DONE
      else
        ip addr add "10.9.0.$n/32" dev lo 2>/dev/null; echo DONE
      fi ;;
    '') exit 0 ;;
    *) echo NONE ;;
  esac
done

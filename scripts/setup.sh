#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine; does nothing when all of
# it is present already.
set -euo pipefail
pkgs=(cmake make g++ clang libclang-rt-14-dev googletest libbenchmark-dev
      wine64 wine mingw-w64 mingw-w64-tools g++-mingw-w64-x86-64-posix libwine-dev
      xvfb xauth libsnmp-dev snmp snmpd snmptrapd snmpsim iproute2 python3 locales)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  # snmpd's package would start the agent on the machine's own port 161 (snmptrapd's, the
  # trap benchmark's peer, a receiver on port 162); the tests run their agents inside network
  # namespaces of their own. A policy-rc.d that refuses every start
  # keeps the package's service down during the install.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null && $SUDO chmod +x "$policy" && own_policy=1
  fi
  rc=0
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || rc=$?
  if [ "$own_policy" = 1 ]; then $SUDO rm -f "$policy"; fi
  [ $rc -eq 0 ] || exit $rc
fi
# However snmpd and snmptrapd came onto the machine, their system services stay stopped and
# disabled.
for svc in snmpd snmptrapd; do
  dpkg-query -W -f='${Status}' "$svc" 2>/dev/null | grep -q 'install ok installed' || continue
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now "$svc.service" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$svc" ]; then
    # The service's own daemon only (its pid file), never ones that tests started.
    if [ -f "/run/$svc.pid" ]; then $SUDO "/etc/init.d/$svc" stop >/dev/null 2>&1 || true; fi
    command -v update-rc.d >/dev/null 2>&1 && $SUDO update-rc.d "$svc" disable >/dev/null 2>&1 || true
  fi
done

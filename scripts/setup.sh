#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine; does nothing when all of
# it is present already.
set -euo pipefail
pkgs=(cmake make g++ clang libclang-rt-14-dev googletest libbenchmark-dev
      wine64 wine mingw-w64 mingw-w64-tools g++-mingw-w64-x86-64-posix libwine-dev
      xvfb xauth libsnmp-dev snmp iproute2 python3)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

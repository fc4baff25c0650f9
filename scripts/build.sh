#!/usr/bin/env bash
# Configures and builds both trees: build/win (mingw-w64, everything) and build/native
# (portable SNMP library and transports, with sanitizers). Usage: build.sh [win|native|all]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
what="${1:-all}"
# KELVO_BUILD_ROOT lets several people build one work tree side by side.
broot="${KELVO_BUILD_ROOT:-$root/build}"
jobs="${KELVO_JOBS:-$(nproc)}"
if [ "$what" = all ] || [ "$what" = native ]; then
  cmake -S "$root" -B "$broot/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$broot/native" -j "$jobs"
fi
if [ "$what" = all ] || [ "$what" = win ]; then
  cmake -S "$root" -B "$broot/win" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
  cmake --build "$broot/win" -j "$jobs"
fi

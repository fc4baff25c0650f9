#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds both trees and runs every test: natively, then
# the Windows programs under Wine with Xvfb, a prefix of the build tree's own and a warm
# persistent wineserver. Ends with one summary line; exits non-zero on any failure.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" || exit 1
bash "$root/scripts/build.sh" all || { echo "build failed"; exit 1; }
jobs="$(nproc)"
status=0
broot="${KELVO_BUILD_ROOT:-$root/build}"
log="$broot/test-logs"; mkdir -p "$log"

echo "== native tests"
(cd "$broot/native" && ctest --output-on-failure -j "$jobs" --timeout 300) 2>&1 | tee "$log/native.txt"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1

echo "== short fuzz pass"
bash "$root/scripts/fuzz-smoke.sh" || { echo "the short fuzz pass failed"; status=1; }

echo "== Windows tests under Wine"
BUILD_DIR="$broot/win"
. "$root/scripts/wine-env.sh"
trap kelvo_wine_stop EXIT
kelvo_wine_start
bash "$root/scripts/prepare-prefix.sh" "$BUILD_DIR" || { echo "preparing the Wine prefix failed"; status=1; }
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$jobs" --timeout 300 </dev/null) 2>&1 | tee "$log/win.txt"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1

count() { grep -Eo 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -1; }
p=0; f=0
for t in "$log/native.txt" "$log/win.txt"; do
  line=$(count "$t")
  [ -n "$line" ] || { echo "no ctest summary in $t: that run did not finish"; status=1; continue; }
  nf=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests failed out of ([0-9]+)/\1/')
  nt=$(echo "$line" | sed -E 's/.*failed out of ([0-9]+)/\1/')
  p=$((p + nt - nf)); f=$((f + nf))
done
[ "$f" -eq 0 ] || status=1
echo "total: $p passed, $f failed"
exit $status

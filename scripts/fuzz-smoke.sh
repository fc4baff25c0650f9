#!/usr/bin/env bash
# A short, bounded fuzz pass over every SNMP decoder: builds the libFuzzer targets with clang
# into <build root>/fuzz, writes the seed corpus from the codec tables, runs each target for a
# few seconds (in parallel) and fails on any finding. Usage: fuzz-smoke.sh [seconds per target]
# (default 10). Findings are kept in <build root>/fuzz/findings.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
broot="${KELVO_BUILD_ROOT:-$root/build}"
tree="$broot/fuzz"
seconds="${1:-10}"

cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || { echo "fuzz: configure failed"; exit 1; }
cmake --build "$tree" -j "$(nproc)" --target fuzzers >/dev/null || { echo "fuzz: build failed"; exit 1; }

seeds="$tree/seeds"; work="$tree/work"; findings="$tree/findings"; logs="$tree/logs"
rm -rf "$seeds" "$work"
mkdir -p "$seeds" "$work" "$findings" "$logs"
"$tree/fuzz/fuzz_seed_corpus" "$seeds" || { echo "fuzz: seed corpus failed"; exit 1; }

export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=4:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
pids=(); names=()
for exe in "$tree"/fuzz/fuzz_*; do
  name="$(basename "$exe")"; name="${name#fuzz_}"
  [ "$name" = seed_corpus ] && continue
  mkdir -p "$work/$name"
  dirs=("$work/$name" "$seeds/$name")
  [ -d "$root/fuzz/corpus/$name" ] && dirs+=("$root/fuzz/corpus/$name")
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="$findings/$name-" "${dirs[@]}" >"$logs/$name.txt" 2>&1 &
  pids+=("$!"); names+=("$name")
done

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$logs/${names[$i]}.txt" | grep -Eo '[0-9]+$')
    echo "fuzz ${names[$i]}: ${runs:-?} runs, no finding"
  else
    echo "fuzz ${names[$i]}: FINDING (see $logs/${names[$i]}.txt and $findings)"
    status=1
  fi
done
exit $status

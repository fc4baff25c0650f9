#!/usr/bin/env bash
# Builds the benchmarks in Release (KELVO_BENCH=ON) into <build root>/bench-native and
# <build root>/bench-win, runs every benchmark program of bench/ in several interleaved rounds
# (natively, and under Wine with a prefix of the bench tree's own), and prints one table with
# the min, median and max of each ratio over the rounds.
#
#   bench.sh [rounds]        (default 5; KELVO_JOBS sets the build's parallelism, default 8)
#
# Which programs run: natively every executable below bench-native/bench; under Wine every
# *_bench.exe below bench-win/bench, the discovery, trap and merged-poll benchmarks (the other
# programs there are helpers that a benchmark starts). Each runs in the setting it needs: the
# network ones inside the namespaces of tests/transport/run-netns.sh (with snmpd on loopback,
# the "fifty" layout, or none), the merged poll through scripts/bench-snmp-merge.sh's inner
# part. How their ratios are collected:
#   - a Google Benchmark program runs with JSON output; each benchmark X_Ours/ARG is paired
#     with X_NetSnmp/ARG, or with the benchmark its label names ("vs NAME"), and the ratio is
#     ours / theirs of the real time;
#   - any other program prints "BENCH-RATIO <ratio> <name>" lines (bench/common/BenchReport.h),
#     or "ratio (<name>): <ratio>x" lines.
# A run that fails, or that ends without a single ratio, is a failed run: the table shows it
# and the script ends with status 1.
# Each program runs once per round, in an order that rotates from round to round, so that a
# change in the machine's load touches every program alike. Outputs are kept in
# <build root>/bench-results.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
broot="${KELVO_BUILD_ROOT:-$root/build}"
rounds="${1:-5}"
jobs="${KELVO_JOBS:-8}"
native="$broot/bench-native"
win="$broot/bench-win"
out="$broot/bench-results"
case "$rounds" in ''|*[!0-9]*|0) echo "usage: bench.sh [rounds]" >&2; exit 2 ;; esac

bash "$root/scripts/setup.sh" || exit 1

echo "== building the benchmarks (Release)"
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DKELVO_BENCH=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || { echo "bench: native configure failed"; exit 1; }
cmake --build "$native" -j "$jobs" >"$broot/bench-native-build.log" 2>&1 || { echo "bench: native build failed (see $broot/bench-native-build.log)"; exit 1; }
cmake -S "$root" -B "$win" -DCMAKE_BUILD_TYPE=Release -DKELVO_BENCH=ON \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null || { echo "bench: Windows configure failed"; exit 1; }
cmake --build "$win" -j "$jobs" >"$broot/bench-win-build.log" 2>&1 || { echo "bench: Windows build failed (see $broot/bench-win-build.log)"; exit 1; }

netns="$root/tests/transport/run-netns.sh"
# Native helpers that another benchmark starts.
helpers=" netsnmp_serial_gets "
programs=()
while IFS= read -r exe; do
  # Executables only (ELF), not scripts or the build's own files.
  case "$helpers" in *" $(basename "$exe") "*) continue ;; esac
  [ "$(head -c 4 "$exe" | od -An -c | tr -d ' ')" = '177ELF' ] && programs+=("native:$exe")
done < <(find "$native/bench" -type f -perm -u+x -not -path '*/CMakeFiles/*' | sort)
while IFS= read -r exe; do programs+=("wine:$exe"); done \
  < <(find "$win/bench" -type f \( -name '*_bench.exe' -o -name snmp_discovery_wine.exe -o -name trap_throughput.exe \) \
        -not -path '*/CMakeFiles/*' | sort)
[ -x "$native/bench/snmp/netsnmp_serial_gets" ] && [ -f "$win/bench/monitors/snmp_merge_poll.exe" ] &&
  programs+=("merge:$root/scripts/bench-snmp-merge.sh")
if [ ${#programs[@]} -eq 0 ]; then echo "bench: no benchmark program was built"; exit 1; fi

rm -rf "$out"; mkdir -p "$out"
ratios="$out/ratios.tsv"; : >"$ratios"

BUILD_DIR="$win"
. "$root/scripts/wine-env.sh"
trap kelvo_wine_stop EXIT
kelvo_wine_start
bash "$root/scripts/prepare-prefix.sh" "$win" || exit 1

# A Google Benchmark program: linked with the library, shared or static.
is_gbench() {
  readelf -d "$1" 2>/dev/null | grep -q 'NEEDED.*libbenchmark' || grep -qa 'benchmark_filter' "$1"
}

# The command that runs a program in the setting it needs.
setting() {
  local kind="$1" exe="$2"
  case "$kind:$(basename "$exe")" in
    native:snmp_request_bench) echo bash "$netns" --agent loopback -- ;;
    wine:snmp_get_bench.exe) echo bash "$netns" --wine --agent loopback -- ;;
    wine:snmp_discovery_wine.exe) echo bash "$netns" --wine --layout fifty -- ;;
    wine:trap_throughput.exe) echo bash "$netns" --wine --agent none -- ;;
    *) echo "" ;;
  esac
}

# One run of one program: its output in $out, its ratios appended to $ratios as
# program<TAB>round<TAB>name<TAB>ratio; a failed run, or one that gave no ratio, is recorded
# as such.
run_one() {
  local kind="$1" exe="$2" round="$3" name log status before
  name="$(basename "$exe")"; name="${name%.exe}"; name="${name%.sh}"
  log="$out/$name.$round.log"
  before=$(wc -l <"$ratios")
  if [ "$kind" = native ] && is_gbench "$exe"; then
    "$exe" --benchmark_out="$out/$name.$round.json" --benchmark_out_format=json >"$log" 2>&1 </dev/null
    status=$?
    [ $status -eq 0 ] && python3 - "$out/$name.$round.json" "$name" "$round" >>"$ratios" <<'EOF'
import json, sys
path, program, rnd = sys.argv[1:4]
runs = {b["name"]: b for b in json.load(open(path))["benchmarks"]
        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred")}
unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
for name, b in sorted(runs.items()):
    at = name.find("_Ours")
    if at < 0:
        continue
    arg = name[name.find("/", at):] if "/" in name[at:] else ""
    other = name[:at] + "_NetSnmp" + arg
    label = b.get("label", "")
    if label.startswith("vs "):
        other = label[3:] + arg
    theirs = runs.get(other)
    if not theirs:
        continue
    ours = b["real_time"] * unit[b["time_unit"]]
    them = theirs["real_time"] * unit[theirs["time_unit"]]
    print(f"{program}\t{rnd}\t{name[3:] if name.startswith('BM_') else name} / "
          f"{other[3:] if other.startswith('BM_') else other}\t{ours / them:.4f}")
EOF
  else
    local wrap
    wrap="$(setting "$kind" "$exe")"
    if [ "$kind" = merge ]; then
      # The outer part of the script (build, wineserver) is this script's own.
      KELVO_BENCH_INNER=1 timeout 1800 bash "$netns" --wine-script --agent none -- bash "$exe" 1000 1 >"$log" 2>&1 </dev/null
    elif [ "$kind" = native ]; then
      timeout 1800 $wrap "$exe" >"$log" 2>&1 </dev/null
    elif [ -n "$wrap" ]; then
      timeout 1800 $wrap "$exe" >"$log" 2>&1 </dev/null
    else
      (cd "$(dirname "$exe")" && timeout 1800 wine "./$(basename "$exe")") >"$log" 2>&1 </dev/null
    fi
    status=$?
    # A network benchmark that found no namespace, or its peer, did not run.
    if grep -qE 'runs only inside|no network namespace|^skipped:' "$log"; then status=3; fi
    # Wine's programs end their lines with CR LF.
    { tr -d '\r' <"$log" | sed -n 's/^BENCH-RATIO \([^ ]*\) \(.*\)$/\2\t\1/p'
      tr -d '\r' <"$log" | sed -n 's/^ *ratio (\(.*\)): *\([0-9.]*\)x *$/\1\t\2/p'; } |
      while IFS=$'\t' read -r what value; do printf '%s\t%s\t%s\t%s\n' "$name" "$round" "$what" "$value"; done >>"$ratios"
  fi
  if [ $status -eq 0 ] && [ "$(wc -l <"$ratios")" -eq "$before" ]; then
    echo "   $name printed no ratio (see $log)"
    status=4
  fi
  if [ $status -ne 0 ]; then
    printf '%s\t%s\t%s\t%s\n' "$name" "$round" "(failed runs: see $out/$name.<round>.log)" "nan" >>"$ratios"
  fi
  echo "   $name: status $status"
}

n=${#programs[@]}
for round in $(seq 1 "$rounds"); do
  echo "== round $round of $rounds"
  for i in $(seq 0 $((n - 1))); do
    entry="${programs[$(( (i + round - 1) % n ))]}"
    run_one "${entry%%:*}" "${entry#*:}" "$round"
  done
done

echo
python3 - "$ratios" "$rounds" <<'EOF'
import math, sys
from collections import OrderedDict
path, rounds = sys.argv[1], int(sys.argv[2])
rows = OrderedDict()
for line in open(path):
    program, rnd, name, value = line.rstrip("\n").split("\t")
    rows.setdefault((program, name), []).append(float(value))
width = max([len(f"{p}: {n}") for p, n in rows] + [10])
print(f"{'ratio':<{width}}  {'min':>7}  {'median':>7}  {'max':>7}  rounds")
for (program, name), values in sorted(rows.items()):
    good = sorted(v for v in values if not math.isnan(v))
    label = f"{program}: {name}"
    if not good:
        print(f"{label:<{width}}  {'-':>7}  {'-':>7}  {'-':>7}  0/{rounds}")
        continue
    m = len(good)
    median = good[m // 2] if m % 2 else (good[m // 2 - 1] + good[m // 2]) / 2
    print(f"{label:<{width}}  {good[0]:7.2f}  {median:7.2f}  {good[-1]:7.2f}  {m}/{rounds}")
EOF
failed=$(awk -F'\t' '$4 == "nan"' "$ratios" | wc -l)
if [ "$failed" -ne 0 ]; then
  echo "bench: $failed run(s) failed:"
  awk -F'\t' '$4 == "nan" {print "   " $1 " round " $2}' "$ratios"
  exit 1
fi

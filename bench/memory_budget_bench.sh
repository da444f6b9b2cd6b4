#!/usr/bin/env bash
# The memory budget under many jobs: 64 photographs of 30 MiB of pixels, each tagged to be turned
# upright (EXIF orientation 6), striped with --jobs 64 under a budget of 192 MiB (a picture limit of
# 128 MiB and the 64 MiB working allowance), through memory_budget_bench, which runs the batch tool
# with that limit. Each run is a whole process under /usr/bin/time -v; printed are its peak memory,
# and the ratios against the same run with --no-rotate and against one job, in the same run of this
# script. The budget promises a peak of at most the budget plus 64 MiB (the process itself,
# libraries, thread stacks).
#
#   bash bench/memory_budget_bench.sh [BUILD_DIR]     (default build/release; build the target
#                                                      memory_budget_bench first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -x "$build/bench/memory_budget_bench" ] || build=build/ci-release
exe=$build/bench/memory_budget_bench
[ -x "$exe" ] || { echo "build first: cmake --build --preset release --target memory_budget_bench" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "missing /usr/bin/time: run bench/setup.sh" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vospera-budget-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$exe" make "$work/in" 64

limit_mib=128
budget_mib=$((limit_mib + 64))

# Prints "peak-MiB wall-seconds exit-code" of one run; outputs are BMP (quick to write), removed after.
measure() {
  rm -rf "$work/out"
  local code=0
  /usr/bin/time -v "$exe" run "$limit_mib" --scheme rc-rgb --format bmp -o "$work/out" "$@" "$work"/in/*.jpg \
    2>"$work/time.txt" >/dev/null || code=$?
  local written
  written=$(find "$work/out" -name '*.bmp' 2>/dev/null | wc -l)
  awk -F': ' -v code="$code" -v written="$written" '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { m = $2 / 1024 }
    END { printf "%.0f %.2f %d %d\n", m, s, code, written }' "$work/time.txt"
}

read -r turned_peak turned_wall turned_code turned_written < <(measure -j 64)
read -r kept_peak kept_wall kept_code kept_written < <(measure -j 64 --no-rotate)
read -r one_peak one_wall one_code one_written < <(measure -j 1)

echo "budget: $budget_mib MiB; promise: peak <= $((budget_mib + 64)) MiB"
echo "-j 64, turned upright: peak $turned_peak MiB, $turned_wall s, exit $turned_code, $turned_written of 64 written"
echo "-j 64, --no-rotate:    peak $kept_peak MiB, $kept_wall s, exit $kept_code, $kept_written of 64 written"
echo "-j 1, turned upright:  peak $one_peak MiB, $one_wall s, exit $one_code, $one_written of 64 written"
awk -v t="$turned_peak" -v k="$kept_peak" -v o="$one_peak" -v b="$budget_mib" 'BEGIN {
  printf "RATIO peak(-j 64 turned) / (budget + 64 MiB): %.2f\n", t / (b + 64)
  printf "RATIO peak(-j 64 turned) / peak(-j 64 --no-rotate): %.2f\n", t / k
  printf "RATIO peak(-j 64 turned) / peak(-j 1 turned): %.2f\n", t / o
}'

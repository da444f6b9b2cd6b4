#!/usr/bin/env bash
# What replacing costs in a batch: 48 pictures of the sample's size (510 x 637) striped into an
# empty folder (new names) and into the same folder again (each output replaces the previous one,
# which must be durable before the rename), with --jobs 1 and --jobs 2, in the same run, timed as
# whole processes with /usr/bin/time -v, beside cp doing the same into an empty folder and over its
# own copies. Prints the median wall time of each over the repeats and the ratios: replacing against
# new names (target at most 1.5), --jobs 1 against --jobs 2 when replacing (target at least 1.6), and
# the same ratios for what the disk and a second thread allow (new names at --jobs 1 and 2, cp).
#
#   bash bench/replace_bench.sh [repeats] [folder]   (default 7, in $TMPDIR; needs the release build,
#   or the program named by VOSPERA_STRIPES)
#
# The folder should be on the disk being measured (a tmpfs flushes nothing).
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=${1:-7}
build=build/release
[ -x "$build/cli/vospera-stripes" ] || build=build/ci-release
exe=${VOSPERA_STRIPES:-$PWD/$build/cli/vospera-stripes}
sample=resources/portrait-510x637.bmp
floor=$PWD/$build/bench/replace_floor_bench
[ -x "$exe" ] && [ -x "$floor" ] || { echo "build first: cmake --build --preset release" >&2; exit 1; }
size=$(stat -c %s "$sample")

work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/vospera-replace-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
for i in $(seq -w 1 48); do cp "$sample" "$work/in/p$i.bmp"; done

# Runs a command under /usr/bin/time -v; prints its wall milliseconds (read from the shell's clock:
# time's own wall figure has 10 ms steps, as long as a fifth of a run here).
measure() {
  local start=$EPOCHREALTIME
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; exit 1; }
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The runs are interleaved, so that whatever else the machine does falls on all of them alike. The
# baselines: cp writing the same 48 inputs into an empty folder and then over its own copies (what
# replacing files costs on this disk whatever writes them; cp does not even flush), and
# replace_floor_bench doing only the disk's part of the tool's replacing (no picture is read or
# striped): no run of the tool that keeps the promise can be faster than that.
declare -A runs
for _ in $(seq "$repeats"); do
  for jobs in 1 2; do
    rm -rf "$work/out"
    sync
    runs[new$jobs]+="$(measure "$exe" --scheme rc-rgb -q -j "$jobs" -o "$work/out" "$work"/in/*.bmp) "
    sync
    runs[replace$jobs]+="$(measure "$exe" --scheme rc-rgb -q -j "$jobs" -o "$work/out" "$work"/in/*.bmp) "
  done
  rm -rf "$work/cp" "$work/floor"
  mkdir "$work/cp" "$work/floor"
  sync
  runs[cpnew]+="$(measure cp "$work"/in/*.bmp "$work/cp/") "
  sync
  runs[cpover]+="$(measure cp "$work"/in/*.bmp "$work/cp/") "
  sync
  runs[floornew]+="$(measure "$floor" new "$work/floor" 48 "$size") "
  sync
  runs[floorreplace]+="$(measure "$floor" replace "$work/floor" 48 "$size") "
done
declare -A times
for key in "${!runs[@]}"; do
  times[$key]=$(printf '%s\n' ${runs[$key]} | median)
done
for jobs in 1 2; do
  echo "--jobs $jobs: new names ${times[new$jobs]} ms, replacing ${times[replace$jobs]} ms (median of $repeats)"
done
echo "cp: into an empty folder ${times[cpnew]} ms, over the same files ${times[cpover]} ms"
echo "the disk's part alone (replace_floor_bench): new names ${times[floornew]} ms, replacing as the tool does ${times[floorreplace]} ms"
echo "replacing / new names, --jobs 1: $(ratio "${times[replace1]}" "${times[new1]}")  (target at most 1.5)"
echo "replacing / new names, --jobs 2: $(ratio "${times[replace2]}" "${times[new2]}")  (target at most 1.5)"
echo "replacing, --jobs 1 / --jobs 2: $(ratio "${times[replace1]}" "${times[replace2]}")  (target at least 1.6)"
echo "new names, --jobs 1 / --jobs 2: $(ratio "${times[new1]}" "${times[new2]}")  (what a second thread gains with nothing replaced)"
echo "cp over the files / cp into an empty folder: $(ratio "${times[cpover]}" "${times[cpnew]}")  (what replacing costs on this disk)"
echo "replacing, --jobs 2 / the disk's part of replacing alone: $(ratio "${times[replace2]}" "${times[floorreplace]}")"

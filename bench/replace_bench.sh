#!/usr/bin/env bash
# What replacing costs in a batch: 48 pictures of the sample's size (510 x 637) striped into an
# empty folder (new names) and into the same folder again (each output replaces the previous one,
# which must be durable before the rename), with --jobs 1 and --jobs 2, in the same run, timed as
# whole processes with /usr/bin/time -v. Prints the median wall time of each over the repeats and
# the ratios: replacing against new names (target at most 1.5), and --jobs 1 against --jobs 2 when
# replacing (target at least 1.6).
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
[ -x "$exe" ] || { echo "build first: cmake --build --preset release" >&2; exit 1; }

work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/vospera-replace-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
for i in $(seq -w 1 48); do cp "$sample" "$work/in/p$i.bmp"; done

# Runs a command under /usr/bin/time -v; prints its wall seconds.
measure() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]
                                         printf "%.3f\n", s }' "$work/time.txt"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

declare -A times
for jobs in 1 2; do
  new=() replace=()
  for _ in $(seq "$repeats"); do
    rm -rf "$work/out"
    sync
    new+=("$(measure "$exe" --scheme rc-rgb -q -j "$jobs" -o "$work/out" "$work"/in/*.bmp)")
    sync
    replace+=("$(measure "$exe" --scheme rc-rgb -q -j "$jobs" -o "$work/out" "$work"/in/*.bmp)")
  done
  times[new$jobs]=$(printf '%s\n' "${new[@]}" | median)
  times[replace$jobs]=$(printf '%s\n' "${replace[@]}" | median)
  echo "--jobs $jobs: new names ${times[new$jobs]} s, replacing ${times[replace$jobs]} s (median of $repeats)"
done
echo "replacing / new names, --jobs 1: $(ratio "${times[replace1]}" "${times[new1]}")"
echo "replacing / new names, --jobs 2: $(ratio "${times[replace2]}" "${times[new2]}")"
echo "replacing, --jobs 1 / --jobs 2: $(ratio "${times[replace1]}" "${times[replace2]}")"

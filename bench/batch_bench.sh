#!/usr/bin/env bash
# Batch benchmark of vospera-stripes: 200 pictures of the sample's size (510 x 637), 40 of
# 2000 x 1500 and 4 of 8000 x 8000, each striped with --jobs 1, --jobs 2 and through `xargs -P 2` of the two-name form,
# in the same run, timed as whole processes with /usr/bin/time -v. Prints each run's wall time and
# peak memory, and the ratios against --jobs 1. Then the cost of writing PNG instead of BMP for the
# small batch (--jobs 1), and the PNG writer's own speed per compression level (png_write_bench).
#
#   bash bench/batch_bench.sh [repeats]     (default 3; needs the release build)
#
# The pictures are made from the sample (a nearest-neighbour enlargement for the large ones) in a
# temporary folder, about 800 MB, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=${1:-3}
build=build/release
[ -x "$build/cli/vospera-stripes" ] || build=build/ci-release
exe=$build/cli/vospera-stripes
sample=resources/portrait-510x637.bmp
[ -x "$exe" ] || { echo "build first: cmake --build --preset release" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vospera-batch-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/small" "$work/mid" "$work/large"
for i in $(seq -w 1 200); do cp "$sample" "$work/small/p$i.bmp"; done
/usr/bin/python3 - "$sample" "$work/large/big1.bmp" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).resize((8000, 8000), Image.NEAREST).save(sys.argv[2])
PY
for i in 2 3 4; do cp "$work/large/big1.bmp" "$work/large/big$i.bmp"; done
/usr/bin/python3 - "$sample" "$work/mid" <<'PY'
import sys
from PIL import Image
base = Image.open(sys.argv[1]).resize((2000, 1500), Image.BILINEAR)
for i in range(40):  # forty different pictures, so no run profits from identical files
    base.rotate(i * 9, resample=Image.NEAREST, fillcolor=(i * 6, 90, 200)).save(f"{sys.argv[2]}/m{i:02}.bmp")
PY

# Runs a command under /usr/bin/time -v; prints "wall-seconds peak-MiB cpu-seconds" (user + system,
# children included), so that a run on a busy machine still shows the work it took.
measure() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; exit 1; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { m = $2 / 1024 }
    /User time|System time/ { c += $2 }
    END { printf "%.2f %.0f %.2f\n", s, m, c }' "$work/time.txt"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# One file in the two-name form, as a user's xargs line would run it: one.sh OUT-DIR IN.
cat >"$work/one.sh" <<ONE
out=\$1; shift
exec "$PWD/$exe" --scheme rc-rgb "\$1" "\$out/\$(basename "\$1")"
ONE

# The three ways of running one set; outputs go to fresh folders and are compared afterwards.
run_set() {
  local set=$1 rep=$2
  local inputs=("$work/$set"/*.bmp)
  rm -rf "$work/out-"*
  sync  # writeback of earlier runs is not this run's cost
  read -r t1 m1 c1 < <(measure "$exe" --quiet --scheme rc-rgb --jobs 1 -o "$work/out-j1" "${inputs[@]}")
  sync
  read -r t2 m2 c2 < <(measure "$exe" --quiet --scheme rc-rgb --jobs 2 -o "$work/out-j2" "${inputs[@]}")
  sync
  mkdir -p "$work/out-x2"
  printf "%s\n" "${inputs[@]}" >"$work/list.txt"
  read -r tx mx cx < <(measure xargs -P 2 -n 1 -a "$work/list.txt" sh "$work/one.sh" "$work/out-x2")
  diff -rq "$work/out-j1" "$work/out-j2" >/dev/null && diff -rq "$work/out-j1" "$work/out-x2" >/dev/null ||
    { echo "outputs differ between the runs" >&2; exit 1; }
  printf "%-6s run %d  jobs1 %6.2f s (cpu %6.2f) %4d MiB | jobs2 %6.2f s (cpu %6.2f) %4d MiB | xargs-P2 %6.2f s (cpu %6.2f) %4d MiB | jobs1/jobs2 %.2f  jobs1/xargs %.2f\n" \
    "$set" "$rep" "$t1" "$c1" "$m1" "$t2" "$c2" "$m2" "$tx" "$cx" "$mx" "$(ratio "$t1" "$t2")" "$(ratio "$t1" "$tx")"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  processors: $(nproc)"
for rep in $(seq 1 "$repeats"); do
  run_set small "$rep"
  run_set mid "$rep"
  run_set large "$rep"
done | tee "$work/sets.txt"
# The scaling target: 40 pictures of 2000 x 1500 into an empty folder, --jobs 2 against --jobs 1.
median_ratio() {
  awk -v set="$1" '$1 == set { for (i = 1; i <= NF; i++) if ($i == "jobs1/jobs2") print $(i + 1) }' "$work/sets.txt" |
    sort -n | awk '{ r[NR] = $1 } END { printf "%.2f (median of %d)", r[int((NR + 1) / 2)], NR }'
}
echo "RATIO mid set --jobs 1 / --jobs 2 wall time: $(median_ratio mid) (target >= 1.7)"
echo "RATIO small set --jobs 1 / --jobs 2 wall time: $(median_ratio small)"

# PNG output against BMP output, same inputs, one job.
for rep in $(seq 1 "$repeats"); do
  rm -rf "$work/out-"*
  read -r tb mb cb < <(measure "$exe" --quiet --scheme rc-rgb --jobs 1 -o "$work/out-bmp" "$work/small"/*.bmp)
  read -r tp mp cp < <(measure "$exe" --quiet --scheme rc-rgb --jobs 1 --format png -o "$work/out-png" "$work/small"/*.bmp)
  printf "small  run %d  BMP out %6.2f s (cpu %5.2f) | PNG out %6.2f s (cpu %5.2f) (%d KiB a file against %d KiB) | png/bmp %.2f\n" "$rep" "$tb" "$cb" "$tp" "$cp" \
    "$(( $(du -sk "$work/out-png" | cut -f1) / 200 ))" "$(( $(du -sk "$work/out-bmp" | cut -f1) / 200 ))" "$(ratio "$tp" "$tb")"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ -x "$build/bench/png_write_bench" ]; then
  "$build/bench/png_write_bench" --benchmark_repetitions="$repeats" --benchmark_report_aggregates_only=true
fi

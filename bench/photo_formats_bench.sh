#!/usr/bin/env bash
# The photograph formats against their libraries' own tools, in the same run, as whole processes
# under /usr/bin/time -v: a 12-megapixel (4000 x 3000) HEIC striped to PNG against heif-convert of
# the same file to PNG, a WebP of that picture against `dwebp -o x.png`, and a folder of 40 such
# HEIC photographs with --jobs 2 against --jobs 1. Prints the CPU seconds (user + system) and wall
# seconds of each, and the ratios. The tools come from libheif-examples and webp (bench/setup.sh).
#
#   bash bench/photo_formats_bench.sh [repeats]     (default 3; the best of the repeats counts)
#
# The photograph is made here (ImageMagick's plasma fractal, a picture with detail everywhere,
# encoded by heif-enc at quality 80 and cwebp at quality 80) in a temporary folder, removed at the
# end.
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=${1:-3}
build=build/release
[ -x "$build/cli/vospera-stripes" ] || build=build/ci-release
exe=$build/cli/vospera-stripes
[ -x "$exe" ] || { echo "build first: cmake --build --preset release" >&2; exit 1; }
for tool in heif-enc heif-convert cwebp dwebp; do
  command -v "$tool" >/dev/null || { echo "missing $tool: bash bench/setup.sh" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vospera-photo-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x1 "$work/photo.png"
heif-enc -q 80 -o "$work/photo.heic" "$work/photo.png" >/dev/null
cwebp -quiet -q 80 "$work/photo.png" -o "$work/photo.webp"
mkdir -p "$work/folder"
for i in $(seq -w 1 40); do cp "$work/photo.heic" "$work/folder/IMG_00$i.HEIC"; done

# Runs a command under /usr/bin/time -v; prints "cpu-seconds wall-seconds peak-MiB".
measure() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; exit 1; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { m = $2 / 1024 }
    /User time|System time/ { c += $2 }
    END { printf "%.2f %.2f %.0f\n", c, s, m }' "$work/time.txt"
}
# The smallest of `repeats` runs' first field (CPU seconds) with its line.
best() {
  local best_line="" line
  for _ in $(seq 1 "$repeats"); do
    line=$(measure "$@")
    if [ -z "$best_line" ] || awk -v a="${line%% *}" -v b="${best_line%% *}" 'BEGIN { exit !(a < b) }'; then
      best_line=$line
    fi
  done
  echo "$best_line"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

read -r c_ours w_ours m_ours < <(best "$exe" --scheme rc-rgb "$work/photo.heic" "$work/ours.png")
read -r c_tool w_tool m_tool < <(best heif-convert "$work/photo.heic" "$work/tool.png")
echo "HEIC 12 MP -> PNG: vospera-stripes cpu ${c_ours}s wall ${w_ours}s ${m_ours} MiB;" \
     "heif-convert cpu ${c_tool}s wall ${w_tool}s ${m_tool} MiB; cpu ratio $(ratio "$c_ours" "$c_tool")"
read -r c_ours w_ours m_ours < <(best "$exe" --scheme rc-rgb "$work/photo.webp" "$work/ours.png")
read -r c_tool w_tool m_tool < <(best dwebp -quiet "$work/photo.webp" -o "$work/tool.png")
echo "WebP 12 MP -> PNG: vospera-stripes cpu ${c_ours}s wall ${w_ours}s ${m_ours} MiB;" \
     "dwebp cpu ${c_tool}s wall ${w_tool}s ${m_tool} MiB; cpu ratio $(ratio "$c_ours" "$c_tool")"
rm -rf "$work/out-1" "$work/out-2"
read -r c1 w1 m1 < <(measure "$exe" --quiet --scheme rc-rgb --jobs 1 -o "$work/out-1" "$work/folder"/*.HEIC)
read -r c2 w2 m2 < <(measure "$exe" --quiet --scheme rc-rgb --jobs 2 -o "$work/out-2" "$work/folder"/*.HEIC)
echo "40 HEIC 12 MP -> PNG: --jobs 1 wall ${w1}s cpu ${c1}s ${m1} MiB; --jobs 2 wall ${w2}s cpu ${c2}s ${m2} MiB;" \
     "speed-up $(ratio "$w1" "$w2") (nproc $(nproc))"

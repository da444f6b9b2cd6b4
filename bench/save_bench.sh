#!/usr/bin/env bash
# Save benchmark of vospera-stripes on one 8000 x 8000 24-bit BMP (192 MB; another side if given): the whole run writing a
# new output against `cp` of the same file, and the whole run replacing an existing output against
# `dd conv=fsync` over an existing copy (both flush before they finish, as the replacement does).
# Also a new output with --sync. Each pair is timed in the same round, alternately; prints every
# round and the median ratios.
#
#   bash bench/save_bench.sh [rounds] [side]     (defaults 5 and 8000; needs the release build)
#
# Targets: new output <= 1.5 x cp, replacement <= 1.2 x dd conv=fsync.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
side=${2:-8000}
exe=build/release/cli/vospera-stripes
[ -x "$exe" ] || exe=build/ci-release/cli/vospera-stripes
[ -x "$exe" ] || { echo "build first: cmake --build --preset release" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vospera-save-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - resources/portrait-510x637.bmp "$work/big.bmp" "$side" <<'PY'
import sys
from PIL import Image
side = int(sys.argv[3])
Image.open(sys.argv[1]).resize((side, side), Image.NEAREST).save(sys.argv[2])
PY

# Seconds of wall time a command takes.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  processors: $(nproc)"
new_ratios=()
sync_ratios=()
replace_ratios=()
for round in $(seq 1 "$rounds"); do
  rm -f "$work"/out-* "$work"/copy-*
  sync
  t_cp=$(seconds cp "$work/big.bmp" "$work/copy-new.bmp")
  t_new=$(seconds "$exe" --scheme rc-rgb "$work/big.bmp" "$work/out-new.bmp")
  t_sync=$(seconds "$exe" --scheme rc-rgb --sync "$work/big.bmp" "$work/out-sync.bmp")
  sync
  t_dd=$(seconds dd if="$work/big.bmp" of="$work/copy-new.bmp" bs=1M conv=fsync status=none)
  t_replace=$(seconds "$exe" --scheme rc-rgb "$work/big.bmp" "$work/out-new.bmp")
  new_ratios+=("$(ratio "$t_new" "$t_cp")")
  sync_ratios+=("$(ratio "$t_sync" "$t_cp")")
  replace_ratios+=("$(ratio "$t_replace" "$t_dd")")
  printf "round %d  cp %.2f s | new %.2f s (%.2f x cp) | new --sync %.2f s (%.2f x cp) | dd conv=fsync %.2f s | replace %.2f s (%.2f x dd)\n" \
    "$round" "$t_cp" "$t_new" "${new_ratios[-1]}" "$t_sync" "${sync_ratios[-1]}" "$t_dd" "$t_replace" "${replace_ratios[-1]}"
done
echo "median: new output $(printf "%s\n" "${new_ratios[@]}" | median) x cp (target <= 1.5);" \
  "new with --sync $(printf "%s\n" "${sync_ratios[@]}" | median) x cp;" \
  "replacement $(printf "%s\n" "${replace_ratios[@]}" | median) x dd conv=fsync (target <= 1.2)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

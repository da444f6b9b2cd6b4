#!/usr/bin/env bash
# Two builds of vospera-stripes side by side on the save's routes, interleaved (the order turned
# every other repeat, so that what one run leaves the disk to do falls on both alike), timed as
# whole processes with /usr/bin/time -v: 48 sample-size outputs written as new names, replacing
# the previous ones (--jobs 1 and 2), and written in place by the user "nobody" into a folder it
# may not add to (--jobs 2), with cp over the same files as that route's baseline. Prints the
# median wall and CPU (user + system) time of each and the ratios B / A.
#
#   bash bench/save_routes_bench.sh A B [repeats] [folder]   (A, B: vospera-stripes executables;
#   default 9 repeats, in $TMPDIR; the writing in place needs root)
#
# The folder should be on the disk being measured (a tmpfs flushes and discards nothing).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] && [ -x "$1" ] && [ -x "$2" ] || { echo "usage: $0 A B [repeats] [folder]" >&2; exit 2; }
repeats=${3:-9}
sample=$PWD/resources/portrait-510x637.bmp
work=$(mktemp -d "${4:-${TMPDIR:-/tmp}}/vospera-routes-bench-XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/in" "$work/locked"
for i in $(seq -w 1 48); do cp "$sample" "$work/in/p$i.bmp"; cp "$sample" "$work/locked/p$i.bmp"; done
chmod 644 "$work"/in/*
chmod 666 "$work"/locked/*
chmod 555 "$work/locked"
# Copies any user may run.
install -m 755 "$1" "$work/A"
install -m 755 "$2" "$work/B"
in_place=$([ "$(id -u)" -eq 0 ] && echo yes || echo no)

# Runs a command under /usr/bin/time -v (as "nobody" with AS=nobody); prints "wall/cpu" in ms.
measure() {
  local as=() start end
  [ -n "${AS:-}" ] && as=(runuser -u "$AS" --)
  start=$EPOCHREALTIME
  "${as[@]}" /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; exit 1; }
  end=$EPOCHREALTIME
  awk -F': ' -v a="$start" -v b="$end" '/User time|System time/ { t += $2 }
    END { printf "%.1f/%.0f\n", (b - a) * 1000, t * 1000 }' "$work/time.txt"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A runs
for r in $(seq "$repeats"); do
  order="A B"
  [ $((r % 2)) -eq 0 ] && order="B A"
  for who in $order; do
    for jobs in 1 2; do
      rm -rf "$work/out"
      sync
      runs[$who new $jobs]+="$(measure "$work/$who" --scheme rc-rgb -q -j "$jobs" -o "$work/out" "$work"/in/*.bmp) "
      sync
      runs[$who replacing $jobs]+="$(measure "$work/$who" --scheme rc-rgb -q -j "$jobs" -o "$work/out" "$work"/in/*.bmp) "
    done
    if [ "$in_place" = yes ]; then
      sync
      runs[$who in-place 2]+="$(AS=nobody measure "$work/$who" --scheme rc-rgb -q -j 2 -o "$work/locked" "$work"/in/*.bmp) "
    fi
  done
  if [ "$in_place" = yes ]; then
    sync
    runs[cp in-place 2]+="$(AS=nobody measure cp "$work"/in/*.bmp "$work/locked/") "
  fi
done
# "wall cpu" medians of one key.
medians() {
  local values=${runs[$1]}
  echo "$(printf '%s\n' $values | cut -d/ -f1 | median) $(printf '%s\n' $values | cut -d/ -f2 | median)"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
for route in "new 1" "new 2" "replacing 1" "replacing 2" "in-place 2"; do
  [ -n "${runs[A $route]:-}" ] || continue
  read -r aw ac <<<"$(medians "A $route")"
  read -r bw bc <<<"$(medians "B $route")"
  echo "${route% *} --jobs ${route#* }: A wall $aw ms, CPU $ac ms; B wall $bw ms, CPU $bc ms; B / A wall $(ratio "$aw" "$bw"), CPU $(ratio "$ac" "$bc")"
done
if [ -n "${runs[cp in-place 2]:-}" ]; then
  read -r cw cc <<<"$(medians "cp in-place 2")"
  echo "cp over the same files in place: wall $cw ms, CPU $cc ms (median of $repeats)"
fi

#!/usr/bin/env bash
# Interrupt trials of vospera-stripes: a batch of small BMPs with --jobs 2 into an output folder,
# interrupted by a signal at a random moment while it works; counts the temporary files
# (".NAME.XXXXXX") each trial leaves in the output folder. Not a timing benchmark.
#
#   bash bench/interrupt_trials.sh [trials] [files] [exe] [signal...]
#   (defaults: 100 trials, 3000 files, build/ci-release/cli/vospera-stripes, INT)
# Also counts the trials that the signal ended (the others finished before it came).
set -euo pipefail
# Job control: without it a non-interactive shell starts background commands with SIGINT and
# SIGQUIT ignored, and the tool (rightly) keeps them ignored.
set -m
cd "$(dirname "$0")/.."

trials=${1:-100}
files=${2:-3000}
exe=${3:-build/ci-release/cli/vospera-stripes}
shift $(($# < 3 ? $# : 3))
signals=("${@:-INT}")
[ -x "$exe" ] || { echo "build first: cmake --build build/ci-release --target vospera-stripes" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vospera-interrupt-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
for i in $(seq -w 1 "$files"); do cp tests/data/bmpsuite/g/pal8.bmp "$work/in/p$i.bmp"; done

for sig in "${signals[@]}"; do
  left_trials=0
  left_files=0
  ended=0
  for ((t = 1; t <= trials; t++)); do
    rm -rf "$work/out"
    mkdir "$work/out"
    "$exe" --scheme rc-rgb -q -j 2 -o "$work/out" "$work"/in/*.bmp 2>/dev/null &
    pid=$!
    # Wait for the first output, then a random further 0-99 ms, so the signal lands mid-batch.
    for ((w = 0; w < 500; w++)); do
      [ -n "$(ls -A "$work/out")" ] && break
      sleep 0.01
    done
    sleep "0.0$((RANDOM % 100))"
    kill -s "$sig" "$pid" 2>/dev/null || true
    status=0
    wait "$pid" 2>/dev/null || status=$?
    [ "$status" -gt 128 ] && ended=$((ended + 1))
    n=$(find "$work/out" -name '.*' -type f | wc -l)
    if [ "$n" -gt 0 ]; then
      left_trials=$((left_trials + 1))
      left_files=$((left_files + n))
    fi
  done
  echo "SIG$sig: $trials trials, $ended ended by the signal, $left_trials left temporaries ($left_files files)"
done

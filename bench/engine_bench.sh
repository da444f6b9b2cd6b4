#!/usr/bin/env bash
# bench/engine_bench.sh [BUILD_DIR] [RUNS] [OTHER_STRIPES]   (default build/release, 5 runs; OTHER_STRIPES,
# another build of vospera-stripes such as an older commit's, is timed beside it; build the targets
# vospera-stripes and, for the window's figures, window_timing first; bench/setup.sh installs
# libvips and GNU time)
#
# The engine on one 8000 × 8000 24-bit BMP (192 MB of pixels), every figure a ratio against a
# baseline measured in the same run, each process timed whole and its peak memory taken by
# /usr/bin/time -v:
#   - vospera-stripes (rc-rgb, the initial field texts) writing a new file against `cp` of the same
#     file (neither syncs a new file), and replacing an existing file (synced before the rename, as
#     the old picture is at stake) against `dd conv=fsync`;
#   - against ImageMagick doing a similar job: `convert in.bmp -sample 10% -sample 1000% out.bmp`;
#   - against libvips doing a similar job on its own .v format: `vips shrink in.v t.v 10 10` then
#     `vips zoom t.v out.v 10 10` (both processes together);
#   - vospera-stripes' peak memory against the pixel bytes;
#   - the window (under Xvfb, through window_timing): the open command against the reader alone,
#     its memory after the load against the pixel bytes plus its memory with the sample, and a
#     repaint of a 1500 × 1000 region.
# Lines starting with RATIO are the results. The machine's other load shows as spread between runs;
# medians of RUNS runs are compared, all runs are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-5}
other=${3:-}

for tool in /usr/bin/time vips convert python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run bench/setup.sh"; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The input: random pixel bytes (no pattern for any step to profit from), as a bottom-up 24-bit
# BMP with a 54-byte header; libvips reads the very same bytes as raw pixels into its .v format.
python3 - "$work/in.bmp" <<'PY'
import os, struct, sys
side = 8000
pixels = side * side * 3
with open(sys.argv[1], "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + pixels, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, pixels, 2834, 2834, 0, 0))
    for _ in range(side):
        f.write(os.urandom(side * 3))
PY
vips rawload "$work/in.bmp" "$work/in.v" 8000 8000 3 --offset 54

python3 - "$build/cli/vospera-stripes" "$work" "$runs" "$other" <<'PY'
import re, statistics, subprocess, sys, time

stripes, work, runs, other = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
pixel_bytes = 8000 * 8000 * 3

def timed(command):
    """Runs one whole process under /usr/bin/time -v: wall seconds and peak resident bytes."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stderr}")
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return seconds, peak_kib * 1024

def rm(*names):
    subprocess.run(["rm", "-f"] + [f"{work}/{n}" for n in names], check=True)

jobs = {
    "cp": lambda: [timed(["cp", f"{work}/in.bmp", f"{work}/cp.bmp"])],
    # Not a target: a copy made as durable as the tool's save (fsync before it ends), to show
    # what the fsync alone costs on this disk.
    "dd conv=fsync": lambda: [timed(["dd", f"if={work}/in.bmp", f"of={work}/cp.bmp", "bs=1M", "conv=fsync",
                                     "status=none"])],
    "vospera-stripes": lambda: [timed([stripes, "--scheme", "rc-rgb", f"{work}/in.bmp", f"{work}/out.bmp"])],
    # rep.bmp is never removed: from the warm-up round on, every run replaces it.
    "vospera-stripes replacing": lambda: [timed([stripes, "--scheme", "rc-rgb", f"{work}/in.bmp", f"{work}/rep.bmp"])],
    "ImageMagick sample": lambda: [timed(["convert", f"{work}/in.bmp", "-sample", "10%", "-sample", "1000%",
                                          f"{work}/im.bmp"])],
    "vips shrink + zoom": lambda: [timed(["vips", "shrink", f"{work}/in.v", f"{work}/t.v", "10", "10"]),
                                   timed(["vips", "zoom", f"{work}/t.v", f"{work}/out.v", "10", "10"])],
}
if other:
    jobs["other vospera-stripes"] = lambda: [timed([other, "--scheme", "rc-rgb", f"{work}/in.bmp", f"{work}/out.bmp"])]
results = {name: [] for name in jobs}
for run in range(runs + 1):  # the first round only warms the page cache and is not counted
    for name, job in jobs.items():
        rm("cp.bmp", "out.bmp", "t.v", "out.v", "im.bmp")
        subprocess.run(["sync"], check=True)  # the previous job's writeback is not this job's cost
        steps = job()
        if run > 0:
            results[name].append((sum(s for s, _ in steps), max(m for _, m in steps)))
rm("cp.bmp", "out.bmp", "t.v", "out.v", "im.bmp", "rep.bmp")

median = {}
for name, rows in results.items():
    seconds = [s for s, _ in rows]
    peak = [m for _, m in rows]
    median[name] = (statistics.median(seconds), statistics.median(peak))
    print(f"{name:20} wall median {median[name][0]:6.3f} s  runs " + " ".join(f"{s:.3f}" for s in seconds)
          + f"   peak memory median {median[name][1] / 2**20:6.1f} MiB")

ours, ours_peak = median["vospera-stripes"]
print(f"RATIO vospera-stripes new output / cp wall time: {ours / median['cp'][0]:.2f} (target <= 1.5)")
print(f"RATIO vospera-stripes replacing / dd conv=fsync wall time: "
      f"{median['vospera-stripes replacing'][0] / median['dd conv=fsync'][0]:.2f} (target <= 1.2)")
print(f"RATIO vospera-stripes / ImageMagick sample wall time: {ours / median['ImageMagick sample'][0]:.2f}")
print(f"RATIO vospera-stripes / vips shrink + zoom wall time: {ours / median['vips shrink + zoom'][0]:.2f} (target < 1)")
print(f"RATIO vospera-stripes peak memory / pixel bytes: {ours_peak / pixel_bytes:.3f} (target <= 1.05)")
print(f"      (vips shrink + zoom peak memory / pixel bytes: {median['vips shrink + zoom'][1] / pixel_bytes:.3f})")
if other:
    print(f"RATIO vospera-stripes / other vospera-stripes wall time: {ours / median['other vospera-stripes'][0]:.2f}")
    print(f"      other vospera-stripes peak memory / pixel bytes: {median['other vospera-stripes'][1] / pixel_bytes:.3f}")
PY

# The window's figures, on a private Xvfb display.
if [ -x "$build/bench/window_timing" ]; then
  source tests/e2e/start_xvfb.sh
  start_xvfb "$work"
  QT_QPA_PLATFORM=xcb "$build/bench/window_timing" "$work/in.bmp"
else
  echo "no $build/bench/window_timing (the window is not built): window figures skipped"
fi

#!/usr/bin/env bash
# bench/window_timing.sh [BUILD_DIR]   (default build/release; build the targets vospera,
# minimal_window and window_timing first)
# Times the window on its own Xvfb display:
#   1. the real executable, from launch to the window being mapped and to its first frame showing
#      the sample (seen by polling the screen), seven launches; in turn with them, a minimal Qt
#      Widgets window (one label, the same flags) from launch to mapped, and the ratio of the two;
#   2. window_timing: start to first frame inside the program and where it goes, the
#      "transform to RC (RGB)" click on the sample and on an 8000 × 8000 picture, and the first
#      click after a load beside later clicks (8000 × 8000 in CPU time, 20000 × 20000 in wall
#      time; WINDOW_TIMING_HUGE=0 leaves the 20000 × 20000 picture out);
#   3. the first click as a user meets it: five fresh windows, each loading an 8000 × 8000
#      picture once and clicked three times; the first click's CPU time beside the later ones'.
set -euo pipefail
# Debian's python3, which has python3-pil (scripts/setup.sh installs both).
cd "$(dirname "$0")/.."
build=${1:-build/release}

source tests/e2e/start_xvfb.sh
xvfb_dir=$(mktemp -d)
xvfb_pid=
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$xvfb_dir"' EXIT
start_xvfb "$xvfb_dir"
unset QT_QPA_PLATFORM

/usr/bin/python3 - "$build/app/vospera" resources/portrait-510x637.bmp "$build/bench/minimal_window" <<'PY'
import statistics, subprocess, sys, time
from PIL import Image, ImageGrab

app, sample_path, minimal = sys.argv[1], sys.argv[2], sys.argv[3]
# A patch in the middle of the picture area (client 344, 48); no window manager, so the window
# stands at the screen's origin.
patch = (344 + 200, 48 + 300, 344 + 232, 48 + 332)
want = Image.open(sample_path).convert("RGB").crop((200, 300, 232, 332)).tobytes()

def visible(name="^Vospera"):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                         capture_output=True, text=True).stdout
    return out.strip() != ""

def wait_until(condition, start, what):
    while not condition():
        if time.perf_counter() - start > 30:
            sys.exit(f"gave up after 30 s waiting for {what}")
        time.sleep(0.002)
    return time.perf_counter() - start

mapped, shown, minimal_mapped = [], [], []
for _ in range(7):
    start = time.perf_counter()
    process = subprocess.Popen([app])
    mapped.append(wait_until(visible, start, "the window"))
    shown.append(wait_until(lambda: ImageGrab.grab(bbox=patch).convert("RGB").tobytes() == want, start,
                            "the sample on screen"))
    process.terminate()
    process.wait()
    start = time.perf_counter()
    process = subprocess.Popen([minimal])
    minimal_mapped.append(wait_until(lambda: visible("^Minimal$"), start, "the minimal window"))
    process.terminate()
    process.wait()

def line(what, runs):
    ms = sorted(r * 1000 for r in runs)
    print(f"{what:52} median {statistics.median(ms):9.1f} ms   min {ms[0]:9.1f} ms   ({len(ms)} runs)")

line("launch to window mapped (real executable)", mapped)
line("launch to first frame with the sample (real exe)", shown)
line("launch to mapped, minimal Qt Widgets window", minimal_mapped)
print(f"RATIO launch to mapped, ours / minimal Qt Widgets window: "
      f"{statistics.median(mapped) / statistics.median(minimal_mapped):.2f} (target <= 1.5)")
PY

"$build/bench/window_timing"

# 3. The first click as a user meets it: in each of five fresh windows, one load of an
#    8000 × 8000 picture through the open command, a moment idle, then three clicks.
large="$xvfb_dir/large.bmp"
"$build/bench/window_timing" --make-large "$large"
for _ in 1 2 3 4 5; do
  "$build/bench/window_timing" --first-click "$large"
done | tee "$xvfb_dir/fresh.txt"
/usr/bin/python3 - "$xvfb_dir/fresh.txt" <<'PY'
import re, statistics, sys
first, later, memory = [], [], []
for line in open(sys.argv[1]):
    m = re.search(r"first ([0-9.]+) later ([0-9.]+) ([0-9.]+); .*: ([0-9.]+)", line)
    if m:
        first.append(float(m[1])); later += [float(m[2]), float(m[3])]; memory.append(float(m[4]))
print(f"first click in a fresh window, CPU: median {statistics.median(first):.2f} ms; later clicks: median "
      f"{statistics.median(later):.2f} ms ({len(first)} windows)")
print(f"RATIO first click after one load in a fresh window / later click, CPU, 8000 x 8000: "
      f"{statistics.median(first) / statistics.median(later):.2f} (target <= 1.2)")
print(f"RATIO memory the load added / pixel bytes, fresh window: {statistics.median(memory):.3f} "
      f"(target <= 2.2: source and display)")
PY

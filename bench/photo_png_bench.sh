#!/usr/bin/env bash
# bench/photo_png_bench.sh [BUILD_DIR] [RUNS] [OTHER_STRIPES]   (default build/release, else
# build/ci-release; 7 runs; OTHER_STRIPES, another build of vospera-stripes such as an older
# commit's, is run beside it; bench/setup.sh installs libvips' and libheif's tools and GNU time)
#
# Photographs to PNG, the batch tool's commonest job, each figure a ratio against a baseline
# measured in the same run; whole processes, CPU = user + system time of the process and its
# threads (os.wait4), medians of RUNS interleaved runs (a first round warms the page cache):
#   - a 12-megapixel JPEG (quality 90) striped with `--scheme rc-rgb --period 12` to PNG: CPU
#     milliseconds per megapixel, and against libvips doing the closest job, `vips shrink in.jpg
#     t.v 10 12` then `vips zoom t.v out.png 10 12` (a 10 × 12 cell's average, the cell filled
#     with it, as PNG; both processes together);
#   - a 12-megapixel HEIC striped the same way against `heif-convert in.heic out.y4m`, libheif's
#     own decode of the same file to raw planes: one picture as heif-enc writes it, and a grid of
#     512 x 512 tiles as phones write them (bench/make_grid_heic.py);
#   - one 64-megapixel JPEG with `--jobs 2` against `--jobs 1`, wall time (on a machine that is not
#     quiet the spread shows it; the load average is printed before and after);
#   - the PNG files' sizes, and their pixels against the BMP the same job writes (the BMP writer is
#     the oracle the tests hold it to); with OTHER_STRIPES, its files' sizes and pixels beside.
# The photographs are made here in a temporary folder, removed at the end: ImageMagick's plasma
# fractal at 4000 × 3000 (detail everywhere, as JPEG at quality 90 and HEIC at heif-enc's quality
# 80, whole and in tiles), the sample portrait enlarged to 3000 × 4000 with sensor-like noise (JPEG, quality 90), and
# the plasma enlarged to 9240 × 6928 (JPEG, quality 90). Lines starting with RATIO are the results.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -x "$build/cli/vospera-stripes" ] || build=build/ci-release
runs=${2:-7}
other=${3:-}
exe=$build/cli/vospera-stripes
[ -x "$exe" ] || { echo "build first: cmake --build --preset release" >&2; exit 1; }
for tool in vips heif-enc heif-convert /usr/bin/convert /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: bash bench/setup.sh" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vospera-photo-png-XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x1 "$work/plasma.png"
/usr/bin/convert "$work/plasma.png" -quality 90 "$work/photo.jpg"
heif-enc -q 80 -o "$work/photo.heic" "$work/plasma.png" >/dev/null
/usr/bin/python3 bench/make_grid_heic.py "$work/plasma.png" "$work/grid.heic"
/usr/bin/convert resources/portrait-510x637.bmp -resize '3000x4000!' -seed 3 -attenuate 0.4 +noise Gaussian \
  -quality 90 "$work/portrait.jpg"
/usr/bin/python3 - "$work/plasma.png" "$work/big.jpg" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).resize((9240, 6928), Image.BILINEAR).save(sys.argv[2], quality=90)
PY

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  processors: $(nproc)"
/usr/bin/python3 - "$exe" "$work" "$runs" "$other" <<'PY'
import os, statistics, sys, time
from PIL import Image

exe, work, runs, other = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
stripes = ["--scheme", "rc-rgb", "--period", "12"]

def run(command):
    """One whole process: (CPU seconds of it and its threads, wall seconds)."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.execvp(command[0], command)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(command)} failed ({status})")
    return usage.ru_utime + usage.ru_stime, wall

def w(name):
    return f"{work}/{name}"

jobs = {
    "JPEG 12 MP": [[exe] + stripes + [w("photo.jpg"), w("photo.png")]],
    "portrait JPEG 12 MP": [[exe] + stripes + [w("portrait.jpg"), w("portrait.png")]],
    "vips shrink + zoom": [["vips", "shrink", w("photo.jpg"), w("cells.v"), "10", "12"],
                           ["vips", "zoom", w("cells.v"), w("vips.png"), "10", "12"]],
    "HEIC 12 MP": [[exe] + stripes + [w("photo.heic"), w("heic.png")]],
    "heif-convert to .y4m": [["heif-convert", w("photo.heic"), w("heif.y4m")]],
    "HEIC 12 MP, tiles": [[exe] + stripes + [w("grid.heic"), w("grid.png")]],
    "heif-convert tiles to .y4m": [["heif-convert", w("grid.heic"), w("grid.y4m")]],
    "JPEG 64 MP --jobs 1": [[exe, "--jobs", "1"] + stripes + [w("big.jpg"), w("big-1.png")]],
    "JPEG 64 MP --jobs 2": [[exe, "--jobs", "2"] + stripes + [w("big.jpg"), w("big-2.png")]],
}
if other:
    jobs["other: JPEG 12 MP"] = [[other] + stripes + [w("photo.jpg"), w("other-photo.png")]]
    jobs["other: portrait JPEG 12 MP"] = [[other] + stripes + [w("portrait.jpg"), w("other-portrait.png")]]
results = {name: [] for name in jobs}
for round_ in range(runs + 1):  # the first round only warms the page cache and is not counted
    for name, commands in jobs.items():
        steps = [run(c) for c in commands]
        if round_ > 0:
            results[name].append((sum(c for c, _ in steps), sum(s for _, s in steps)))

median = {}
for name, rows in results.items():
    median[name] = (statistics.median(c for c, _ in rows), statistics.median(s for _, s in rows))
    print(f"{name:28} CPU median {median[name][0] * 1000:7.1f} ms  wall median {median[name][1] * 1000:7.1f} ms"
          "   CPU runs " + " ".join(f"{c * 1000:.0f}" for c, _ in rows)
          + "   wall runs " + " ".join(f"{s * 1000:.0f}" for _, s in rows))

# The same jobs written as BMP: the pixels every PNG must decode to.
for name, source in [("photo", "photo.jpg"), ("portrait", "portrait.jpg"), ("heic", "photo.heic"),
                     ("grid", "grid.heic"), ("big-2", "big.jpg")]:
    run([exe] + stripes + [w(source), w(name + ".bmp")])
    want = Image.open(w(name + ".bmp")).convert("RGB").tobytes()
    pngs = [name + ".png"] + ([f"other-{name}.png"] if other and name in ("photo", "portrait") else [])
    for png in pngs:
        same = Image.open(w(png)).convert("RGB").tobytes() == want
        print(f"{png:20} {os.path.getsize(w(png)):>10} bytes, pixels {'the same as' if same else 'DIFFERENT FROM'} the BMP's")
        if not same:
            sys.exit(1)

megapixels = 4000 * 3000 / 1e6
ours = median["JPEG 12 MP"][0]
print(f"RATIO JPEG 12 MP -> PNG, CPU per megapixel: {ours * 1000 / megapixels:.2f} ms (target <= 10)")
print(f"RATIO vips shrink + zoom / vospera-stripes CPU, JPEG 12 MP -> PNG: "
      f"{median['vips shrink + zoom'][0] / ours:.2f} (target >= 9)")
print(f"RATIO vospera-stripes HEIC 12 MP -> PNG / heif-convert to .y4m, CPU: "
      f"{median['HEIC 12 MP'][0] / median['heif-convert to .y4m'][0]:.2f} (target <= 1.0)")
print(f"RATIO vospera-stripes HEIC 12 MP in tiles -> PNG / heif-convert to .y4m, CPU: "
      f"{median['HEIC 12 MP, tiles'][0] / median['heif-convert tiles to .y4m'][0]:.2f} (target <= 1.0)")
print(f"RATIO JPEG 64 MP -> PNG, --jobs 2 / --jobs 1 wall time: "
      f"{median['JPEG 64 MP --jobs 2'][1] / median['JPEG 64 MP --jobs 1'][1]:.2f} (target <= 0.6)")
if other:
    for name in ("photo", "portrait"):
        size, other_size = os.path.getsize(w(name + ".png")), os.path.getsize(w(f"other-{name}.png"))
        print(f"RATIO {name} PNG size / other vospera-stripes': {size / other_size:.3f} (target <= 1)")
    print(f"RATIO vospera-stripes / other vospera-stripes CPU, JPEG 12 MP -> PNG: "
          f"{ours / median['other: JPEG 12 MP'][0]:.2f}")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

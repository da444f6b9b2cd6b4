#!/usr/bin/python3
"""PNG output size (and, with --speed, encode time) of the batch tool's writer against Pillow's
default save of the same pixels. The pictures are written by png_write_bench --dump (the striped
sample, the sample at 4 times, and a 12-megapixel photo-like picture); Pillow then opens each and
saves it with its defaults (zlib level 6, its adaptive filters), to memory.

    bench/png_size_vs_pillow.py build/ci-release/bench/png_write_bench [--speed]

Sizes are exact and may be compared on any machine. With --speed the script also times Pillow's
save (best of 5) and runs png_write_bench for the writer at its defaults,
for a quiet machine only. Needs python3-pil.
"""
import io
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

NAMES = {"sample.png": 1, "sample-x4.png": 4, "photo-12mp.png": 12}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bench = sys.argv[1]
    speed = "--speed" in sys.argv[2:]
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([bench, "--dump", folder], check=True)
        print(f"{'picture':16} {'pixels':>10} {'ours':>10} {'Pillow':>10} {'ratio':>6}" +
              (f" {'Pillow ms':>10}" if speed else ""))
        for name, scale in NAMES.items():
            path = Path(folder) / name
            ours = path.stat().st_size
            with Image.open(path) as image:
                image.load()
                buffer = io.BytesIO()
                image.save(buffer, "PNG")
                pillow = len(buffer.getvalue())
                line = f"{name:16} {image.width * image.height:>10} {ours:>10} {pillow:>10} {ours / pillow:>6.3f}"
                if speed:
                    best = min(timed_save(image) for _ in range(5))
                    line += f" {best * 1000:>10.1f}"
            print(line)
    if speed:
        subprocess.run([bench, "--benchmark_filter=BM_WritePng/(1|4|12)/0$", "--benchmark_repetitions=5",
                        "--benchmark_report_aggregates_only=true"], check=True)


def timed_save(image):
    start = time.perf_counter()
    image.save(io.BytesIO(), "PNG")
    return time.perf_counter() - start


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Installs what the benchmarks need beyond what the build and the tests need: libvips' command-line
# tools (the baseline bench/engine_bench.sh compares with), libheif's and libwebp's tools (the
# baselines of bench/photo_formats_bench.sh) and GNU time (whole-process peak
# memory). The tests never use them, so scripts/setup.sh installs them only when asked here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh libvips-tools time libheif-examples webp

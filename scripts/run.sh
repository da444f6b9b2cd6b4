#!/usr/bin/env bash
# Sets up a fresh Debian machine with what the window needs, builds the window alone and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --window
cmake --preset window
cmake --build --preset window -j "$(nproc)" --target vospera
exec ./build/window/app/vospera

#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the window and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target vospera
exec ./build/release/app/vospera

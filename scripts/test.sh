#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: the optimised build (core, files, batch tool,
# window on the offscreen platform, end-to-end under Xvfb) and the AddressSanitizer +
# UndefinedBehaviorSanitizer build (core, files, batch tool, fuzz smoke).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

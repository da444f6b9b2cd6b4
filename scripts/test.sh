#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: the optimised build (core, files, batch tool,
# window on the offscreen platform, end-to-end under Xvfb) and the AddressSanitizer +
# UndefinedBehaviorSanitizer build (core, files, batch tool, fuzz smoke).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# The CI presets: the release and sanitizer builds with every warning an error.
jobs=$(nproc)
cmake --preset ci-release
cmake --build --preset ci-release -j "$jobs"
ctest --preset ci-release -j "$jobs"

cmake --preset ci-asan
cmake --build --preset ci-asan -j "$jobs"
ctest --preset ci-asan -j "$jobs"

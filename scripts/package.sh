#!/usr/bin/env bash
# Sets up a fresh Debian machine with what the package is built from, builds only what it ships
# (the window and the batch tool, without tests or benchmarks) and writes the Debian package
# build/package/vospera_VERSION_ARCH.deb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --package
cmake --preset package
cmake --build --preset package -j "$(nproc)"
(cd build/package && cpack -G DEB >/dev/null)
ls build/package/vospera_*.deb

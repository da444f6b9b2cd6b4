#!/usr/bin/env bash
# setup.sh [--window] [PACKAGE...]
# Installs from Debian's packages, only where missing, what the build, the window and the tests
# need; with --window only what the window needs to build and run (scripts/run.sh). Packages
# named as arguments are installed too (bench/setup.sh adds the benchmarks' own).
# Not as root it asks sudo, without waiting for a password: where sudo would need one, it prints
# the exact command to run instead and stops.
set -euo pipefail

# The window: compiler, CMake, Qt, and the faces its layout was drawn for (a Tahoma-compatible face
# and a Japanese one).
window_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  fonts-wine fonts-ipafont-gothic
)
# Everything else the test command uses: the batch tool's libraries, the test and benchmark
# libraries, clang with its sanitizer and libFuzzer runtime (libclang-rt-dev follows whichever
# clang is Debian's default), the fonts the text-ink test tries the window with, the X tools of
# the end-to-end tests, Python with PIL for the fixtures, the checkers of the installed files
# and the package, acl and strace (an ACL kept by a replaced file; which saves are flushed), and
# the makers of the disk file systems the save is tried on (ext2 and ext4, XFS with reflinks).
test_packages=(
  git clang libclang-rt-dev
  libcli11-dev libspng-dev libjpeg62-turbo-dev libheif-dev libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk fonts-takao-gothic fonts-vlgothic fonts-dejavu-core
  xvfb xauth xdotool x11-utils imagemagick
  python3 python3-pil
  desktop-file-utils appstream lintian dpkg-dev librsvg2-bin
  acl strace e2fsprogs xfsprogs
)

packages=("${window_packages[@]}")
if [ "${1:-}" = --window ]; then
  shift
else
  packages+=("${test_packages[@]}")
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  "${install[@]}"
  exit 0
fi
if ! command -v sudo >/dev/null || ! sudo -n true 2>/dev/null; then
  echo "These Debian packages are missing, and installing them needs root (sudo is not at hand" >&2
  echo "without a password). Run this, then run the script again:" >&2
  echo "  sudo apt-get update && sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
sudo -n apt-get update -qq
sudo -n "${install[@]}"

#!/usr/bin/env bash
# Installs what the build, the window and the tests need from Debian's packages, only when missing.
# libclang-rt-dev is the compiler runtime (sanitizers, libFuzzer) of whichever clang is Debian's
# default, so a newer release brings the matching one.
# Packages named as arguments are installed too (bench/setup.sh adds the benchmarks' own).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  fonts-wine fonts-ipafont-gothic fonts-noto-cjk fonts-dejavu-core
  xvfb xauth xdotool x11-utils imagemagick
  python3 python3-pil
  desktop-file-utils appstream lintian dpkg-dev librsvg2-bin
  libcli11-dev libspng-dev libjpeg62-turbo-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "These Debian packages are missing, and installing them needs root, but sudo is not" >&2
      echo "installed. Run as root, then run this script again:" >&2
      echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

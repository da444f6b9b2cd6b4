#!/usr/bin/env bash
# setup.sh [--window | --package] [PACKAGE...]
# Installs from Debian's packages, only where missing, what the build, the window and the tests
# need; with --window only what the window needs to build and run (scripts/run.sh); with
# --package what the Debian package is built from (scripts/package.sh). Packages named as
# arguments are installed too (bench/setup.sh adds the benchmarks' own).
# The tests also need the locales they run the batch tool in (C, en_US.UTF-8, ja_JP.UTF-8, and
# tr_TR.UTF-8, whose case rules differ from ASCII's): missing ones are generated with localedef.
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
# The package (scripts/package.sh): the batch tool's libraries, its catalogs' compiler (gettext),
# and what cpack needs to make a .deb (dpkg-shlibdeps, file).
package_packages=(
  libcli11-dev libspng-dev libjpeg62-turbo-dev libheif-dev libwebp-dev liblcms2-dev gettext dpkg-dev file
)
# Everything else the test command uses: the test and benchmark libraries, clang with its
# sanitizer and libFuzzer runtime (libclang-rt-dev follows whichever clang is Debian's default),
# the locales the batch tool's language is tested in (locales holds their definitions, libc-l10n
# the system's own messages in them), the fonts the text-ink test tries the window with, the X
# tools of the end-to-end tests, Python with PIL for the fixtures, the checkers of the installed
# files and the package, acl and strace (an ACL kept by a replaced file; which saves are flushed),
# the makers of the disk file systems the save is tried on (ext2 and ext4, XFS with reflinks), and
# bash-completion, whose functions the batch tool's completion is tested with.
test_packages=(
  git clang libclang-rt-dev
  locales libc-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk fonts-takao-gothic fonts-vlgothic fonts-dejavu-core
  xvfb xauth xdotool x11-utils imagemagick
  python3 python3-pil
  desktop-file-utils appstream lintian librsvg2-bin
  acl strace e2fsprogs xfsprogs bash-completion
)

packages=("${window_packages[@]}")
want_locales=()
if [ "${1:-}" = --window ]; then
  shift
elif [ "${1:-}" = --package ]; then
  shift
  packages+=("${package_packages[@]}")
else
  packages+=("${package_packages[@]}" "${test_packages[@]}")
  want_locales=(en_US ja_JP tr_TR)
fi
packages+=("$@")

# Runs a command as root: directly, through sudo -n, or not at all (it is printed, and the
# script stops).
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo -n "$@"
  else
    echo "This needs root (sudo is not at hand without a password). Run this, then run the script" >&2
    echo "again:" >&2
    echo "  sudo $*" >&2
    exit 1
  fi
}

# The UTF-8 locales the tests run in, generated where missing (locale -a lists them as xx_XX.utf8).
generate_locales() {
  local name
  for name in "${want_locales[@]}"; do
    if ! locale -a 2>/dev/null | grep -qx "$name.utf8"; then
      echo "Generating the locale $name.UTF-8"
      as_root localedef -i "$name" -f UTF-8 "$name.UTF-8"
    fi
  done
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  generate_locales
  exit 0
fi

echo "Installing: ${missing[*]}"
install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  "${install[@]}"
  generate_locales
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
generate_locales

#!/usr/bin/env bash
# Makes the HEIC, AVIF and WebP files of tests/data/codecs and, beside each, NAME.expected.png:
# the file as libheif's heif-convert or libwebp's dwebp write it (alpha kept), the pixels a reader
# must give. Needs libheif-dev, libwebp-dev, liblcms2-dev, libheif-examples and webp; the files
# are committed, so only a change to them needs this.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/codecs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O1 -o "$tmp/make" "$here/make_heif_webp_fixtures.cpp" \
  $(pkg-config --cflags --libs libheif libwebp libwebpmux lcms2)
"$tmp/make" "$out"
for f in "$out"/*.heic "$out"/*.avif; do
  heif-convert "$f" "$tmp/x.png" > /dev/null
  mv "$tmp/x.png" "${f%.*}.expected.png"
done
for f in "$out"/*.webp; do
  dwebp -quiet "$f" -o "${f%.*}.expected.png"
done

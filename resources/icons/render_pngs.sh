#!/usr/bin/env bash
# Renders the icon's PNG sizes from vospera.svg (Debian's librsvg2-bin). The PNGs are committed, so
# the build needs no SVG renderer; run this after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 128 256; do
  rsvg-convert --width "$size" --height "$size" vospera.svg --output "vospera-$size.png"
done

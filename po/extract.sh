#!/usr/bin/env bash
# extract.sh OUT.pot: the batch tool's texts, taken from the sources into a catalog template. The
# core's message table marks them with N_ and NP_, the batch tool with tr, trn and trf; the
# comments beginning with TRANSLATORS go along.
set -euo pipefail
out=$1
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(vospera VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mapfile -t sources < <(find base raster saving bmp transform codecs cli -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
xgettext --language=C++ --from-code=UTF-8 --add-comments=TRANSLATORS --sort-by-file \
  --keyword=N_ --keyword=NP_:1,2 --keyword=tr --keyword=trn:1,2 --keyword=trf \
  --package-name=vospera --package-version="$version" --msgid-bugs-address=developers@vospera.org \
  --copyright-holder="Vospera developers" -o "$out" "${sources[@]}"

#!/usr/bin/env bash
# catalog_test.sh: every text the sources mark for translation is in po/vospera.pot and has a
# translation in each po/LANG.po (msgcmp counts a fuzzy one as missing), each catalog passes
# msgfmt --check, and no error or usage error carries a text that is not marked.
set -euo pipefail
po=$(cd "$(dirname "$0")/../../po" && pwd)
for tool in xgettext msgcmp msgfmt; do
  command -v "$tool" >/dev/null || { echo "SKIP: missing $tool (scripts/setup.sh installs gettext)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$po/extract.sh" "$work/sources.pot"
msgcmp --use-untranslated "$po/vospera.pot" "$work/sources.pot" \
  || { echo "FAIL: po/vospera.pot lacks texts of the sources: run po/update.sh"; exit 1; }
for catalog in "$po"/*.po; do
  msgcmp "$catalog" "$work/sources.pot" \
    || { echo "FAIL: $(basename "$catalog") lacks translations: run po/update.sh and translate"; exit 1; }
  msgfmt --check -o /dev/null "$catalog" || { echo "FAIL: msgfmt --check $(basename "$catalog")"; exit 1; }
done
# A text written straight into an error or a usage error would never be translated: the core names
# its messages (base/messages.cpp), the batch tool marks its own with tr or trf.
cd "$po/.."
if grep -rnE 'Error\(Error::Kind::[a-z_]+, "|UsageError\{"' base raster saving bmp transform codecs cli; then
  echo "FAIL: the texts above are neither named messages nor marked for translation"
  exit 1
fi
echo "catalogs cover the sources: $(grep -c '^msgid "' "$work/sources.pot") texts"

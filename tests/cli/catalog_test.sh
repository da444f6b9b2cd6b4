#!/usr/bin/env bash
# catalog_test.sh: every text the sources mark for translation is in po/vospera.pot and has a
# translation in each po/LANG.po (msgcmp counts a fuzzy one as missing), and each catalog passes
# msgfmt --check.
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
echo "catalogs cover the sources: $(grep -c '^msgid "' "$work/sources.pot") texts"

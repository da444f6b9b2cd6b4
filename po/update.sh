#!/usr/bin/env bash
# update.sh: after a text in the sources was added or changed, refreshes po/vospera.pot from the
# sources and merges it into each LANG.po (new texts come in untranslated, changed ones fuzzy);
# then translate them in LANG.po. Needs Debian's gettext.
set -euo pipefail
po=$(dirname "$0")
bash "$po/extract.sh" "$po/vospera.pot"
for catalog in "$po"/*.po; do
  msgmerge --quiet --update --backup=none --no-fuzzy-matching "$catalog" "$po/vospera.pot"
  msgattrib --no-obsolete -o "$catalog" "$catalog"
done

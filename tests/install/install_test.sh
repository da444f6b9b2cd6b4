#!/usr/bin/env bash
# install_test.sh BUILD_DIR APP_ID
# Installs the build into a temporary prefix and checks the freedesktop layout: exactly the
# expected files, a desktop entry clean under desktop-file-validate, AppStream metadata clean
# under appstreamcli, and a batch-tool man page that names every option its --help names.
set -euo pipefail
build=$1
id=$2
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh"; exit 1; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

want=$(sort <<EOF2
bin/vospera
bin/vospera-stripes
share/applications/$id.desktop
share/doc/vospera/changelog.gz
share/doc/vospera/copyright
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/48x48/apps/$id.png
share/icons/hicolor/scalable/apps/$id.svg
share/man/man1/vospera-stripes.1.gz
share/man/man1/vospera.1.gz
share/metainfo/$id.metainfo.xml
EOF2
)
have=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$have" = "$want" ] || fail "installed files differ (< have, > want):
$(diff <(echo "$have") <(echo "$want") || true)"
echo "installed: $(echo "$have" | wc -l) files"

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
echo "desktop-file-validate: clean"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

# Each PNG icon has the size of its folder.
for size in 48 128 256; do
  png="$prefix/share/icons/hicolor/${size}x$size/apps/$id.png"
  have_size=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$have_size" = "${size}x$size" ] || fail "$png: have $have_size"
done

# The man page documents every option of the batch tool's help (roff writes "-" as "\-").
page=$(gzip -dc "$prefix/share/man/man1/vospera-stripes.1.gz" | sed 's/\\-/-/g')
options=$("$prefix/bin/vospera-stripes" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "vospera-stripes --help names no options"
for option in $options; do
  grep -q -e "$option\\b" <<<"$page" || fail "the man page does not document $option"
done
echo "man page documents: $(echo $options)"

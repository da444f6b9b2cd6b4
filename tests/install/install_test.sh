#!/usr/bin/env bash
# install_test.sh BUILD_DIR APP_ID PROGRAM...
# Installs the build into a temporary prefix and checks the freedesktop layout: exactly the
# expected files (the PROGRAMs the build made, the batch tool's message catalogs and shell
# completion, and the rest, which is installed whatever was built), a desktop entry clean under desktop-file-validate, AppStream metadata clean under
# appstreamcli, and, with the batch tool, a man page that names every option its --help names.
set -euo pipefail
build=$1
id=$2
shift 2
programs=("$@")
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: missing $tool (scripts/setup.sh installs it)"; exit 77; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The package's documents always; each program with its man page; the window with its desktop
# entry, icons and AppStream metadata.
has() { [[ " ${programs[*]} " == *" $1 "* ]]; }
want=$(
  {
    echo share/doc/vospera/changelog.gz
    echo share/doc/vospera/copyright
    for program in "${programs[@]}"; do
      echo "bin/$program"
      echo "share/man/man1/$program.1.gz"
    done
    if has vospera-stripes; then
      echo share/bash-completion/completions/vospera-stripes
      echo share/locale/ja/LC_MESSAGES/vospera.mo
      echo share/zsh/vendor-completions/_vospera-stripes
    fi
    if has vospera; then
      cat <<EOF2
share/applications/$id.desktop
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/48x48/apps/$id.png
share/icons/hicolor/scalable/apps/$id.svg
share/metainfo/$id.metainfo.xml
EOF2
    fi
  } | sort
)
have=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$have" = "$want" ] || fail "installed files differ (< have, > want):
$(diff <(echo "$have") <(echo "$want") || true)"
echo "installed: $(echo "$have" | wc -l) files"

if has vospera; then
  desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
  echo "desktop-file-validate: clean"
  appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

  # Each PNG icon has the size of its folder.
  for size in 48 128 256; do
    png="$prefix/share/icons/hicolor/${size}x$size/apps/$id.png"
    have_size=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$have_size" = "${size}x$size" ] || fail "$png: have $have_size"
  done
fi

# The man page documents every option of the batch tool's help (roff writes "-" as "\-").
if ! has vospera-stripes; then
  echo "no batch tool in this build: its man page is not checked against --help"
  exit 0
fi
# The installed tool finds its installed catalogs, beside it in share/locale.
if locale -a 2>/dev/null | grep -qx ja_JP.utf8; then
  said=$(env -u LC_ALL -u LANGUAGE LANG=ja_JP.UTF-8 "$prefix/bin/vospera-stripes" --scheme none a b 2>&1 || true)
  [[ "$said" == *"不明なスキーム 'none' です"* ]] || fail "the installed tool does not speak Japanese: $said"
  echo "installed catalogs: found"
fi
page=$(gzip -dc "$prefix/share/man/man1/vospera-stripes.1.gz" | sed 's/\\-/-/g')
options=$("$prefix/bin/vospera-stripes" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "vospera-stripes --help names no options"
for option in $options; do
  grep -q -e "$option\\b" <<<"$page" || fail "the man page does not document $option"
done
echo "man page documents: $(echo $options)"

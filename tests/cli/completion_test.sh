#!/usr/bin/env bash
# completion_test.sh EXE COMPLETION: drives the bash completion of vospera-stripes as bash does
# on Tab, and compares what it offers with what `EXE --help` names: the options, the schemes, the
# formats; and the files it offers, by the extensions --help lists in either case, and folders.
set -euo pipefail
exe=$1
script=$2
library=/usr/share/bash-completion/bash_completion
[ -f "$library" ] || { echo "SKIP: missing bash-completion (scripts/setup.sh installs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"
touch a.bmp b.PNG c.jpg d.JPEG e.txt f.bmp.txt
mkdir sub

# complete LINE: the words offered for the cursor at the end of LINE, sorted, one a line.
complete() {
  bash --norc --noprofile -c '
    source "$1"
    source "$2"
    COMP_LINE=$3
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _comp_vospera_stripes vospera-stripes "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' _ "$library" "$script" "$1"
}
expect() {
  local line=$1 want=$2 have
  have=$(complete "$line")
  [ "$have" = "$want" ] || fail "'$line': offered
$have
want
$want"
}
sorted() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort -u; }

help=$(LC_ALL=C "$exe" --help)
options=$(grep -oE -- '(^| )--?[a-zA-Z][a-z-]*' <<<"$(grep -E '^  -' <<<"$help")" | sorted)
[ "$(wc -l <<<"$options")" -ge 19 ] || fail "too few options in --help: $options"
expect "vospera-stripes -" "$options"
expect "vospera-stripes --s" "$(grep -E '^--s' <<<"$options")"

schemes=$(sed -n 's/^  --scheme SCHEME *//p' <<<"$help" | tr -d ',' | sorted)
[ "$(wc -l <<<"$schemes")" -eq 6 ] || fail "six schemes in --help: $schemes"
expect "vospera-stripes --scheme " "$schemes"
expect "vospera-stripes --scheme=gm" "$(grep '^gm' <<<"$schemes")"
formats=$(sed -n 's/^  --format \([a-z|]*\) .*/\1/p' <<<"$help" | tr '|' ' ' | sorted)
expect "vospera-stripes --format " "$formats"

# Pictures by extension in either case, and folders; not other files.
expect "vospera-stripes --scheme rc-rgb " "$(printf '%s\n' a.bmp b.PNG c.jpg d.JPEG sub)"
expect "vospera-stripes --scheme rc-rgb a.bmp " "$(printf '%s\n' a.bmp b.PNG c.jpg d.JPEG sub)"
# Every extension --help says a walk takes, in either case, and nothing else.
extensions=$(sed -n '/^A walk takes the files named/{n;p}' <<<"$help" | sed 's/ or /, /; s/^ *//' | tr -d ' ' | tr ',' '\n')
[ "$(wc -l <<<"$extensions")" -ge 12 ] || fail "too few extensions in --help: $extensions"
mkdir exts
want=()
while read -r extension; do
  touch "exts/a$extension" "exts/b${extension^^}" "exts/c$extension.txt"
  want+=("exts/a$extension" "exts/b${extension^^}")
done <<<"$extensions"
touch exts/d.gif exts/e.tif
expect "vospera-stripes --scheme rc-rgb exts/" "$(printf '%s\n' "${want[@]}" | LC_ALL=C sort)"
expect "vospera-stripes -o " "$(printf '%s\n' exts sub)"
expect "vospera-stripes --output-dir=s" "sub"
expect "vospera-stripes --period " ""
echo "completion offers the options, schemes and formats of --help, and pictures by the extensions of --help"

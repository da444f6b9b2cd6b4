# bash completion for vospera-stripes                                 -*- shell-script -*-
# Installed as share/bash-completion/completions/vospera-stripes, where bash-completion loads it
# the first time the command is completed. The options, schemes and formats are those of
# `vospera-stripes --help` (the tests compare them).

_comp_vospera_stripes()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --scheme)
            COMPREPLY=($(compgen -W 'rc-rgb rc-cmy gm-rgb gm-cmy by-rgb by-cmy' -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W 'bmp png' -- "$cur"))
            return
            ;;
        -o | --output-dir)
            _filedir -d
            return
            ;;
        --files-from)
            _filedir
            return
            ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 1)")" -- "$cur"))
            return
            ;;
        --period | --gap | --colour-width | --background | --flatten | --name)
            # Free text: nothing to offer.
            return
            ;;
    esac
    # --option=value is split by _init_completion -s.
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--scheme --period --gap --colour-width --background --flatten -o
            --output-dir --name -r --recursive -L --follow --files-from --null -n --no-clobber --strip -j --jobs
            --format --no-rotate --strict --dry-run -v --verbose -q --quiet --sync -h --help
            --version' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    # The pictures it reads and writes, in either case, and folders to reach them.
    _filedir '@(bmp|dib|png|jpg|jpeg|jpe|jfif|heic|heif|hif|avif|webp)'
} &&
    complete -F _comp_vospera_stripes vospera-stripes

# ex: filetype=sh

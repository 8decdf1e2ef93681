# bash completion for zovi-proxy                           -*- shell-script -*-
#
# The program completes its own command line:
#   zovi-proxy __completeNoDesc WORDS... CURRENT
# prints one candidate per line (anything after a tab is a description) and then a line
# ":DIRECTIVE", the sum of these bits:
#   1  an error: offer nothing
#   2  no space after the completed word
#   4  no file names when there are no candidates

# Completes file names.
_zovi_proxy_files()
{
    if declare -F _filedir >/dev/null 2>&1; then
        _filedir
        return
    fi
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}

_zovi_proxy()
{
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        # Keeps "--port=45" and "zovi-proxy://..." together as one word.
        _get_comp_words_by_ref -n =: cur words cword
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
    fi
    COMPREPLY=()

    local program=${words[0]}
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    local output
    output=$("$program" __completeNoDesc "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0

    local -a lines
    mapfile -t lines <<<"$output"
    ((${#lines[@]})) || return 0
    [[ ${lines[${#lines[@]} - 1]} =~ ^:([0-9]+)$ ]] || return 0
    local directive=${BASH_REMATCH[1]}
    unset 'lines[${#lines[@]}-1]'
    ((directive & 1)) && return 0

    local line
    local -a candidates=()
    for line in "${lines[@]}"; do
        line=${line%%$'\t'*}
        [[ -n $line ]] && candidates+=("$line")
    done

    if ((${#candidates[@]} == 0)); then
        # The program leaves option values alone; the configuration file is a file name.
        if [[ ${words[cword - 1]} == -c || ${words[cword - 1]} == --config ]] && [[ $cur != -* ]]; then
            _zovi_proxy_files
        elif [[ $cur == --config=* ]]; then
            cur=${cur#--config=}
            _zovi_proxy_files
        elif ! ((directive & 4)); then
            _zovi_proxy_files
        fi
        return 0
    fi

    ((directive & 2)) && compopt -o nospace 2>/dev/null

    COMPREPLY=("${candidates[@]}")
}

complete -F _zovi_proxy zovi-proxy

# Bash completion for norvak: the commands, each command's options, and file
# names for operands and for options whose value names a file. The commands
# and options are read from the tool's own help, so they are always those of
# the tool that is completed.

# The commands, from the table under "Commands:" in `norvak --help`; a
# command of two words ("seal add") is offered by its first word, and with
# $2 given, the second words of the commands whose first word is $2.
_norvak_commands() {
    "$1" --help 2>/dev/null | awk -v group="${2-}" '/^Commands:$/ { table = 1; next }
        table && /^$/ { exit }
        table && group == "" && !seen[$1]++ { print $1 }
        table && group != "" && $1 == group && $2 !~ /^[A-Z[]/ { print $2 }'
}

# The options of command $2 (and $3, its second word), one a line as "NAME VALUE" (VALUE empty for a
# flag), from the table under "Options:" in `norvak COMMAND --help`, whose
# columns are set apart by two spaces or more: "-o, --output OUTPUT  ...".
_norvak_options() {
    "$@" --help 2>/dev/null | awk -F '  +' '/^Options:$/ { table = 1; next }
        table && /^$/ { exit }
        table {
            count = split($2, words, /,? /)
            value = words[count] ~ /^-/ ? "" : words[count]
            for (i = 1; i <= count; i++) if (words[i] ~ /^-/) print words[i], value
        }'
}

_norvak() {
    local cur prev words cword split
    _init_completion -s || return

    if ((cword == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$(_norvak_commands "$1") --help --version" -- "$cur")
        return
    fi

    local command=${words[1]} first=2 index
    local group
    group=$(_norvak_commands "$1" "$command")
    if [[ -n $group ]]; then
        if ((cword == 2)); then
            mapfile -t COMPREPLY < <(compgen -W "$group" -- "$cur")
            return
        fi
        command="$command ${words[2]}"
        first=3
    fi
    # After "--" every word is an operand.
    for ((index = first; index < cword; index++)); do
        if [[ ${words[index]} == -- ]]; then
            _filedir
            return
        fi
    done

    local options
    # shellcheck disable=SC2086 # a command of two words is two arguments
    options=$(_norvak_options "$1" $command)
    # The value of the option before: numbers and text are left to the user;
    # DIR names a folder; every other value names a file.
    local value
    value=$(awk -v name="$prev" '$1 == name { print $2 }' <<<"$options")
    if [[ -n $value ]]; then
        case $value in
            N | K/N | TEXT | WORD | PRINCIPAL | MEANING) ;;
            DIR) _filedir -d ;;
            *) _filedir ;;
        esac
        return
    fi
    $split && return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(awk '{ print $1 }' <<<"$options") --help" -- "$cur")
        return
    fi
    _filedir
} && complete -F _norvak norvak

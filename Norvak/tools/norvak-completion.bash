# Bash completion for norvak: the commands, each command's options, and file
# names for operands and for options whose value names a file. The commands
# and options are read from the tool's own help, so they are always those of
# the tool that is completed.

# The commands, from the table under "Commands:" in `norvak --help`.
_norvak_commands() {
    "$1" --help 2>/dev/null | awk '/^Commands:$/ { table = 1; next }
        table && /^$/ { exit }
        table { print $1 }'
}

# The options of command $2, one a line as "NAME VALUE" (VALUE empty for a
# flag), from the table under "Options:" in `norvak COMMAND --help`, whose
# columns are set apart by two spaces or more: "-o, --output OUTPUT  ...".
_norvak_options() {
    "$1" "$2" --help 2>/dev/null | awk -F '  +' '/^Options:$/ { table = 1; next }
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

    local command=${words[1]} index
    # After "--" every word is an operand.
    for ((index = 2; index < cword; index++)); do
        if [[ ${words[index]} == -- ]]; then
            _filedir
            return
        fi
    done

    local options
    options=$(_norvak_options "$1" "$command")
    # The value of the option before: numbers and text are left to the user;
    # every other value names a file.
    local value
    value=$(awk -v name="$prev" '$1 == name { print $2 }' <<<"$options")
    if [[ -n $value ]]; then
        case $value in
            N | K/N | TEXT) ;;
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

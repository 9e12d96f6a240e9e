#!/usr/bin/env bash
# Usage: check-tool-docs.sh TOOL COMPLETION MANUAL
# Checks that the bash completion script COMPLETION loads beside
# bash-completion and completes commands, options and file names of the tool
# TOOL as a user pressing TAB would get them, and that the manual page MANUAL
# renders with man without a warning.
set -euo pipefail
tool=$1 completion=$2 manual=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/files" "$work/files/records"
ln -s "$tool" "$work/bin/norvak"
touch "$work/files/report.nvk"
failed=0

# What TAB offers at the end of the command line $1, one word a line, sorted.
# The words are split as bash splits them: at blanks and around '='.
complete_line() {
  (
    cd "$work/files"
    PATH="$work/bin:$PATH"
    # shellcheck disable=SC1091
    source /usr/share/bash-completion/bash_completion
    # shellcheck disable=SC1090
    source "$completion"
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"${COMP_LINE//=/ = }"
    [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "$(complete -p norvak | awk '{ print $3 }')" norvak "${COMP_WORDS[COMP_CWORD]}" \
      "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
  )
}

# Each line, then what TAB must offer there.
cases=(
  'norvak ver' 'verify'
  'norvak --v' '--version'
  'norvak verify --j' '--jobs --json'
  'norvak load report.nvk --o' '--output'
  'norvak history ' 'records report.nvk'
  'norvak history rep' 'report.nvk'
  'norvak load report.nvk -o r' 'records report.nvk'
  'norvak load report.nvk --output=rep' 'report.nvk'
  'norvak save report.nvk --action ' ''
  'norvak verify --jobs ' ''
  'norvak verify -- --j' ''
  'norvak se' 'seal'
  'norvak seal ' 'add list show'
  'norvak seal add report.nvk --m' '--meaning'
  'norvak seal add report.nvk --meaning ' ''
  'norvak seal add report.nvk --key rep' 'report.nvk'
  'norvak verify --trust rep' 'report.nvk'
  'norvak verify --require ' ''
  'norvak audit --verify --rec' '--records'
  'norvak audit --verify --records ' 'records'
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  line=${cases[i]} expected=${cases[i + 1]}
  got=$(complete_line "$line")
  if [[ ${got% } != "$expected" ]]; then
    echo "completion: '$line<TAB>' offers '${got% }', not '$expected'" >&2
    failed=1
  fi
done

# man renders the page with groff's warnings on; any warning fails.
if ! man --warnings -l "$manual" >"$work/page" 2>"$work/warnings" || [[ -s $work/warnings ]]; then
  echo "manual: man -l $manual warns:" >&2
  cat "$work/warnings" >&2
  failed=1
fi
for shown in 'norvak - keep and audit tamper-evident record files' 'norvak --help | --version' \
  'Exit status:' 'NORVAK_KEY_PREFIX'; do
  grep -qF -- "$shown" "$work/page" || {
    echo "manual: the page lacks '$shown'" >&2
    failed=1
  }
done

[[ $failed == 0 ]] && echo "tool docs: completion and manual page check out"
exit "$failed"

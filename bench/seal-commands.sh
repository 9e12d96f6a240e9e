#!/bin/sh
# The cost of `norvak seal add` and `norvak verify --trust` on a record file
# of 1,000 published versions: the median of 5 runs of each, in seconds,
# wall clock (the tool starting, reading the key, checking and writing).
#   bench/seal-commands.sh [BUILD] [VERSIONS]   (BUILD: default build; VERSIONS: default 1000)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
norvak="$root/${1:-build}/Norvak/tools/norvak"
versions=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NORVAK_APP_KEY=hij NORVAK_AUDIT_LOG="$work/audit.log"
cd "$work"
ssh-keygen -q -t ed25519 -N '' -C alice -f alice
printf 'alice namespaces="norvak-seal@norvak" %s\n' "$(cut -d' ' -f1,2 alice.pub)" >allowed_signers

"$norvak" create r.nvk --new-audit-log
i=0
while [ "$i" -lt "$versions" ]; do
    i=$((i + 1))
    echo "version $i" | "$norvak" save r.nvk
    "$norvak" publish r.nvk
done

# Seconds that the command line "$@" takes, to the millisecond.
seconds() {
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000)) | awk '{ printf "%.3f\n", $1 / 1000 }'
}
median() { sort -n | sed -n 3p; }

run=0
for run in 1 2 3 4 5; do
    seconds "$norvak" seal add r.nvk --id "$((versions - 5 + run))" --meaning approved \
        --reason "run $run" --key alice --as alice
done | median | sed "s/^/seal add, $versions versions, median of 5 (s): /"
for run in 1 2 3 4 5; do
    seconds "$norvak" verify r.nvk --trust allowed_signers
done | median | sed "s/^/verify --trust, $versions versions and 5 seals, median of 5 (s): /"

# Every other version sealed too: one seal per published version.
i=0
while [ "$i" -lt "$((versions - 5))" ]; do
    i=$((i + 1))
    "$norvak" seal add r.nvk --id "$i" --meaning reviewed --reason "version $i" --key alice \
        --as alice >/dev/null
done
for run in 1 2 3 4 5; do
    seconds "$norvak" verify r.nvk --trust allowed_signers
done | median | sed "s/^/verify --trust, $versions versions each sealed, median of 5 (s): /"

#!/bin/bash
# Every reading command of the norvak tool, and its import, over the crafted
# record files that craft-record-files writes (tests/support/CraftedFiles.h),
# each run bounded in time (timeout) and memory (prlimit --as; under the
# sanitizers, which need the address space, ASan's limit on resident
# memory). A damaged file must end each command with exit status 3 and a
# message that says it is damaged, never "verified" nor "a wrong key"; the
# import must leave the record file as it was and nothing beside it. The
# sound file must read as it does.
#
#   check-crafted-files.sh NORVAK CRAFT [--measure]
#     NORVAK: the tool; CRAFT: craft-record-files
#     --measure: check nothing; print each run's exit status, seconds and
#       peak resident KB, and the same for an honest record file of the same
#       size, for comparing builds (looser bounds: 60 s, 4 GiB)
#
# NORVAK_KEY_PREFIX: default abcdefg, the one craft-record-files is built
# with; NORVAK_SANITIZED=1 for a sanitizer build.
set -u
export NORVAK_KEY_PREFIX=${NORVAK_KEY_PREFIX:-abcdefg}

norvak=$(realpath "$1")
craft=$(realpath "$2")
measure=${3:-}
seconds=20
address_space=$((1 << 30))
# A 1 MB file (the largest here) may take no more than 100 MB.
most_kb=102400
if [ "$measure" = --measure ]; then
    seconds=60
    address_space=$((4 << 30))
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NORVAK_APP_KEY=hij
unset NORVAK_AUDIT_LOG
mkdir "$work/files" "$work/run"
"$craft" "$work/files" || { echo "craft-record-files failed"; exit 1; }

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Runs the tool with `$@` in $work/run, bounded; sets status, elapsed, kb
# and text (its standard output and error).
bounded() {
    local limit=(prlimit --as="$address_space")
    if [ "${NORVAK_SANITIZED:-0}" = 1 ]; then
        limit=(env ASAN_OPTIONS="${ASAN_OPTIONS:-}:hard_rss_limit_mb=1024")
    fi
    (cd "$work/run" && /usr/bin/time -f '%e %M' -o "$work/time" \
        timeout "$seconds" "${limit[@]}" "$norvak" "$@" >"$work/out" 2>"$work/err")
    status=$?
    # A killed run leaves the signal's words before the figures.
    read -r elapsed kb < <(tail -n 1 "$work/time")
    text=$(cat "$work/out" "$work/err" | tr -d '\0')
}

# Fails when the run took more than $most_kb KB resident; sanitizer builds
# take more for their own bookkeeping, and ASan bounds them instead.
resident() {
    if [ "${NORVAK_SANITIZED:-0}" != 1 ] && [ "${kb:-0}" -gt "$most_kb" ]; then
        fail "$name: $1 took $kb KB"
    fi
}

# One reading command (`$@`) on the file of case $name: for a damaged file,
# status 3 and "damaged"; for the sound one, status $expected.
check() {
    local expected=$1
    shift
    bounded "$@"
    if [ -f "$work/run/out.html" ]; then
        text+=$(tr -d '\0' <"$work/run/out.html")
        rm -f "$work/run/out.html"
    fi
    if [ "$measure" = --measure ]; then
        printf '%-16s %-44s %4s %7s %9s\n' "$name" "$*" "$status" "$elapsed" "$kb"
        return
    fi
    if [ "$name" = sound ]; then
        [ "$status" = "$expected" ] || fail "$name: norvak $* gave status $status: $text"
    else
        [ "$status" = 3 ] || fail "$name: norvak $* gave status $status, not 3: $text"
        grep -q damaged <<<"$text" || fail "$name: norvak $* does not say damaged: $text"
        if grep -q -e 'every entry verified' -e 'wrong key' -e "$name[^ ]*: ok" <<<"$text"; then
            fail "$name: norvak $* reads as sound: $text"
        fi
    fi
    resident "norvak $*"
    [ -e "$work/run/loaded" ] && [ "$name" != sound ] && fail "$name: norvak $* wrote its output"
    rm -f "$work/run/loaded"
}

# The import of `$1` into a record file beside which nothing else lies:
# refused for a damaged file, which changes nothing there.
check_import() {
    local source=$1
    rm -rf "$work/record"
    mkdir "$work/record"
    cp "$work/files/sound.nvk" "$work/record/record.nvk"
    (cd "$work/record" && NORVAK_AUDIT_LOG=audit.log "$norvak" create made.nvk >/dev/null 2>&1)
    rm -f "$work/record/made.nvk"
    local before
    before=$(cd "$work/record" && ls -A && cat -- * | cksum)
    bounded import "$work/record/record.nvk" "$source" --audit-log "$work/record/audit.log"
    local after
    after=$(cd "$work/record" && ls -A && cat -- * | cksum)
    if [ "$measure" = --measure ]; then
        printf '%-16s %-44s %4s %7s %9s\n' "$name" "import $(basename "$source")" "$status" \
            "$elapsed" "$kb"
        return
    fi
    if [ "$name" = sound ]; then
        [ "$status" = 0 ] || fail "$name: import $source gave status $status: $text"
        return
    fi
    [ "$status" = 3 ] || fail "$name: import $source gave status $status, not 3: $text"
    grep -q damaged <<<"$text" || fail "$name: import $source does not say damaged: $text"
    [ "$before" = "$after" ] || fail "$name: import $source changed the record file's folder"
    resident "import $source"
}

# Every reading command, and the import, on the files of case $name.
check_case() {
    local file=$work/files/$name.nvk
    check 0 info "$file"
    check 0 verify "$file"
    check 0 verify --id 1 "$file"
    check 0 verify "$file" "$work/files/sound.nvk"
    rm -rf "$work/dir" && mkdir "$work/dir" && cp "$work/files/$name".* "$work/dir"
    check 0 verify -r "$work/dir"
    check 0 history "$file"
    check 1 diff "$file" 1 2
    check 0 load "$file"
    check 0 load --published "$file"
    check 0 load --id 1 "$file"
    check 0 load -o loaded "$file"
    check 0 report --html out.html "$file"
    check 1 audit --verify "$file"
    for variant in export plain; do
        [ -f "$work/files/$name.$variant.nvk" ] || continue
        check 0 info "$work/files/$name.$variant.nvk"
        check 0 verify "$work/files/$name.$variant.nvk"
        check 0 history "$work/files/$name.$variant.nvk"
        check_import "$work/files/$name.$variant.nvk"
    done
}

for file in "$work"/files/*.export.nvk; do
    name=$(basename "$file" .export.nvk)
    check_case
done

if [ "$measure" = --measure ]; then
    # Honest record files of the sizes of the crafted ones, read the same way.
    export NORVAK_AUDIT_LOG=$work/honest.log
    for size in $(stat -c %s "$work/files/sound.nvk" "$work/files/deep-tree.nvk"); do
        name=honest-$size
        # Published, the content is in the file twice: the version and the
        # working copy.
        (cd "$work/files" && "$norvak" create "$name.nvk" &&
            head -c "$((size * 9 / 20))" /dev/urandom | "$norvak" save "$name.nvk" &&
            "$norvak" publish "$name.nvk" &&
            "$norvak" export "$name.nvk" "$name.export.nvk") >/dev/null
        echo "$name: $(stat -c %s "$work/files/$name.nvk") bytes"
        check_case
    done
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
exit 0

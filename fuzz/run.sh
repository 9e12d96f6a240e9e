#!/usr/bin/env bash
# Usage: fuzz/run.sh BUILD_FOLDER SECONDS
# Runs every fuzz target of BUILD_FOLDER for SECONDS seconds on a fresh
# corpus seeded from the shared vectors and from plain (unencrypted) copies
# of record files (made here, never kept), prints each target's number of
# executions, and fails when a target finds a crash (the input is kept in
# BUILD_FOLDER/fuzz-artifacts/).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
vectors=${NORVAK_VECTORS_DIR:-$(cd "$(dirname "$0")/.." && pwd)/../shared/vectors}
export NORVAK_VECTORS_DIR=$vectors
# Scratch files in memory where there is room for them: the targets write
# and sync a record file for every input.
scratch=/dev/shm
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch=${TMPDIR:-/tmp}
work=$(mktemp -d -p "$scratch")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
# Plain copies of the vector files and of a file the library writes: the
# targets encrypt plain input themselves, so that mutations of these seeds
# are mutations of a database rather than of ciphertext.
plain=$work/plain
"$build/fuzz/PlainSeeds" "$plain"

seed() {
  local target=$1 corpus=$work/$1 file
  mkdir -p "$corpus"
  case $target in
    CorruptRecordFuzzer)
      # One seed per vector file: its index, and no flips yet.
      for i in 0 1 2 3 4; do printf "\\x0$i" > "$corpus/vector-$i"; done ;;
    ImportFuzzer)
      # First byte even: the file is imported as it is; odd: a plain
      # database is encrypted under the key prefix first.
      for file in "$vectors"/*.nvk; do
        { printf '\x00'; cat "$file"; } > "$corpus/raw-$(basename "$file")"
      done
      for file in "$plain"/*.nvk; do
        { printf '\x01'; cat "$file"; } > "$corpus/encrypted-$(basename "$file")"
      done ;;
    *) cp "$vectors"/*.nvk "$plain"/*.nvk "$corpus"/ ;;
  esac
}

status=0
for target in CipherVfsFuzzer ImportFuzzer CorruptRecordFuzzer; do
  seed "$target"
  log=$work/$target.log
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$work/$target" > "$log" 2>&1; then
    result="no crash"
  else
    result="CRASH (input in $artifacts)"
    status=1
    tail -n 40 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target ${runs:-0} executions in ${seconds} s, $result"
done
exit $status

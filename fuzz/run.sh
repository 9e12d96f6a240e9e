#!/usr/bin/env bash
# Usage: fuzz/run.sh BUILD_FOLDER SECONDS
# First replays every input a fuzz target ever failed on, kept in
# fuzz/regressions/TARGET/, through its target of BUILD_FOLDER, and names
# each one that still fails. Then runs every target for SECONDS seconds on a
# fresh corpus seeded from the vector files (tests/data/), from plain (unencrypted)
# copies of record files (made here, never kept) and from the kept inputs
# that pass, with the target's dictionary fuzz/TARGET.dict when there is
# one, and prints each target's number of executions. An input a target
# fails on is kept in BUILD_FOLDER/fuzz-artifacts/ and copied into
# fuzz/regressions/TARGET/, to be committed with its fix. Fails when a kept
# input still fails or a target finds a new failure.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
fuzz=$(cd "$(dirname "$0")" && pwd)
vectors=${NORVAK_VECTORS_DIR:-$fuzz/../tests/data}
export NORVAK_VECTORS_DIR=$vectors
targets="CipherVfsFuzzer ImportFuzzer CorruptRecordFuzzer"
# Scratch files in memory where there is room for them: the targets write
# and sync a record file for every input.
scratch=/dev/shm
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch=${TMPDIR:-/tmp}
work=$(mktemp -d -p "$scratch")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
status=0

# Each kept input runs once, on its own, so that every one that fails is
# named; those that pass join the target's corpus below, so that the fuzzer
# starts next to what once failed.
replay() {
  local target=$1 passing=$work/passing-$1 seed log=$work/replay.log
  local kept=0 failed=0
  mkdir -p "$passing"
  for seed in "$fuzz/regressions/$target"/*; do
    [ -f "$seed" ] || continue
    kept=$((kept + 1))
    if "$build/fuzz/$target" -timeout=60 -artifact_prefix="$work/replay-" "$seed" > "$log" 2>&1; then
      cp "$seed" "$passing"/
    else
      failed=$((failed + 1))
      status=1
      tail -n 20 "$log"
      echo "fuzz: $target still fails on fuzz/regressions/$target/$(basename "$seed")"
    fi
  done
  echo "fuzz: $target replayed $kept kept inputs, $failed failing"
}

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
  cp -r "$work/passing-$target"/. "$corpus"/
}

# The input a target failed on, as libFuzzer names it in its log (crash-,
# leak-, timeout- or oom- and the input's SHA-1), kept unless it is already.
keep_new() {
  local target=$1 log=$2 file name
  sed -n 's/.*Test unit written to //p' "$log" | while read -r file; do
    name=${file##*/"$target"-}
    [ -f "$fuzz/regressions/$target/$name" ] && continue
    mkdir -p "$fuzz/regressions/$target"
    cp "$file" "$fuzz/regressions/$target/$name"
    echo "fuzz: kept fuzz/regressions/$target/$name; commit it with the fix"
  done
}

for target in $targets; do
  replay "$target"
done
for target in $targets; do
  seed "$target"
  log=$work/$target.log
  dict=()
  [ -f "$fuzz/$target.dict" ] && dict=(-dict="$fuzz/$target.dict")
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$artifacts/$target-" "$work/$target" > "$log" 2>&1; then
    result="in $seconds s, no crash"
  else
    result="before a CRASH (input in $artifacts)"
    status=1
    tail -n 40 "$log"
    keep_new "$target" "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target ${runs:-0} executions $result"
done
exit $status

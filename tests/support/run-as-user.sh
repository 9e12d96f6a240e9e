#!/bin/sh
# Usage: run-as-user.sh NSS_WRAPPER_LIBRARY NAME PROGRAM
# Runs PROGRAM with the effective user named NAME through nss_wrapper. An
# empty NAME leaves the user without a passwd entry; "letters:N" stands for
# a name of N letters. NORVAK_EXPECTED_USER tells PROGRAM the name it should
# see: NAME itself, or nothing when NAME is longer than 1023 characters.
set -eu
library=$1 name=$2 program=$3
case "$name" in
  letters:*) name=$(head -c "${name#letters:}" /dev/zero | tr '\0' 'a') ;;
esac
expected=$name
[ "$(printf '%s' "$name" | wc -m)" -gt 1023 ] && expected=""
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
uid=$(id -u) gid=$(id -g)
if [ -n "$name" ]; then
  printf '%s:x:%s:%s::/nonexistent:/bin/sh\n' "$name" "$uid" "$gid" > "$folder/passwd"
else
  : > "$folder/passwd"
fi
printf 'users:x:%s:\n' "$gid" > "$folder/group"
NSS_WRAPPER_PASSWD="$folder/passwd" NSS_WRAPPER_GROUP="$folder/group" \
  NORVAK_EXPECTED_USER="$expected" LD_PRELOAD="$library" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" "$program"

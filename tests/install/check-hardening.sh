#!/bin/sh
# Usage: check-hardening.sh PREFIX CF_PROTECTION
# Checks that the programs and the library (static or shared) installed
# under PREFIX were built with the hardening flags: executables
# position-independent, programs and a shared library with full RELRO and
# immediate binding; code calling the stack protector's failure handler and
# fortified C library functions; and, when CF_PROTECTION is 1, code built
# for indirect-branch tracking and shadow stacks.
set -eu
prefix=$1 cf_protection=$2
failed=0

fail() {
  echo "hardening: $1: $2" >&2
  failed=1
}

# Symbols the code refers to: the stack protector's and at least one
# fortified (*_chk) function.
check_symbols() {
  symbols=$(readelf -sW "$1")
  echo "$symbols" | grep -q ' __stack_chk_fail' || fail "$1" "no stack protector"
  echo "$symbols" | grep -Eq ' __[a-z_]+_chk(@|$)' || fail "$1" "no fortified calls"
}

# Every object of the library carries the x86 feature note naming both
# protections.
check_cf_protection_note() {
  objects=$(readelf -nW "$1" | grep -c '^File: ' || true)
  marked=$(readelf -nW "$1" | grep -c 'x86 feature: IBT, SHSTK' || true)
  [ "$objects" -gt 0 ] && [ "$marked" -eq "$objects" ] ||
    fail "$1" "IBT/SHSTK note on $marked of $objects objects"
}

# A linked file keeps the note only when every object linked in has it,
# which the system's start files and static libraries may not; its own code
# then shows the protection as the branch target mark at the start of the
# function $2.
check_cf_protection_code() {
  objdump -d --disassemble="$2" "$1" | grep -A1 "<$2>:" | grep -q endbr64 ||
    fail "$1" "$2 has no branch target mark"
}

check_relro() {
  readelf -lW "$1" | grep -q 'GNU_RELRO' || fail "$1" "no RELRO segment"
  readelf -dW "$1" | grep -Eq 'FLAGS.*(BIND_NOW| NOW)' || fail "$1" "no BIND_NOW"
}

for program in "$prefix"/bin/*; do
  readelf -hW "$program" | grep -q 'Type:.*DYN' || fail "$program" "not position-independent"
  check_relro "$program"
  check_symbols "$program"
  [ "$cf_protection" = 1 ] && check_cf_protection_code "$program" main
done

library=$(find "$prefix" -name libnorvak.a -o -type f -name 'libnorvak.so.*')
check_symbols "$library"
case $library in
  *.a) [ "$cf_protection" = 1 ] && check_cf_protection_note "$library" ;;
  *)
    check_relro "$library"
    [ "$cf_protection" = 1 ] && check_cf_protection_code "$library" _ZN6Norvak7VersionEv
    ;;
esac

[ "$failed" -eq 0 ] && echo "hardening: $(ls "$prefix"/bin | tr '\n' ' ')and $(basename "$library") carry the flags"
exit "$failed"

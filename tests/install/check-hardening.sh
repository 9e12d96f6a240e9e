#!/bin/sh
# Usage: check-hardening.sh PREFIX CF_PROTECTION
# Checks that the programs and the library installed under PREFIX were built
# with the hardening flags: executables position-independent, with full
# RELRO and immediate binding; code calling the stack protector's failure
# handler and fortified C library functions; and, when CF_PROTECTION is 1,
# code built for indirect-branch tracking and shadow stacks.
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

# A program keeps the note only when every object linked in has it, which
# the system's start files and static libraries may not; its own code then
# shows the protection as the branch target mark at the start of main.
check_cf_protection_code() {
  objdump -d --disassemble=main "$1" | grep -A1 '<main>:' | grep -q endbr64 ||
    fail "$1" "main has no branch target mark"
}

for program in "$prefix"/bin/*; do
  readelf -hW "$program" | grep -q 'Type:.*DYN' || fail "$program" "not position-independent"
  readelf -lW "$program" | grep -q 'GNU_RELRO' || fail "$program" "no RELRO segment"
  readelf -dW "$program" | grep -Eq 'FLAGS.*(BIND_NOW| NOW)' || fail "$program" "no BIND_NOW"
  check_symbols "$program"
  [ "$cf_protection" = 1 ] && check_cf_protection_code "$program"
done

library=$(find "$prefix" -name libnorvak.a)
check_symbols "$library"
[ "$cf_protection" = 1 ] && check_cf_protection_note "$library"

[ "$failed" -eq 0 ] && echo "hardening: $(ls "$prefix"/bin | tr '\n' ' ')and libnorvak.a carry the flags"
exit "$failed"

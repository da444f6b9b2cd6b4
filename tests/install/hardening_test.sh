#!/usr/bin/env bash
# hardening_test.sh --fortified|--not-fortified PROGRAM...
# Checks that each built program carries the hardening the build gives it, as the loader and the
# C library see it:
#   - position-independent: ELF type DYN with the PIE flag;
#   - relro and bind-now: a GNU_RELRO segment, and BIND_NOW (or NOW) in the dynamic section;
#   - stack protector: it calls __stack_chk_fail;
#   - fortify (in optimised builds, --fortified): it calls at least one of the C library's checked
#     functions (__memcpy_chk, __read_chk, ...).
set -euo pipefail
fortified=$1
shift
for tool in readelf nm; do
  command -v "$tool" >/dev/null || { echo "SKIP: missing $tool (binutils)"; exit 77; }
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for program in "$@"; do
  name=$(basename "$program")
  failures_before=$failures
  header=$(readelf --file-header "$program")
  segments=$(readelf --program-headers --wide "$program")
  dynamic=$(readelf --dynamic "$program")
  imports=$(nm --dynamic --undefined-only "$program" | awk '{print $NF}' | sed 's/@.*//')

  grep -q 'Type: *DYN' <<<"$header" || fail "$name is not position-independent: $(grep 'Type:' <<<"$header")"
  grep -q 'FLAGS_1).*\bPIE\b' <<<"$dynamic" || fail "$name lacks the PIE flag"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$name has no relro segment"
  grep -Eq '\((FLAGS|BIND_NOW)\).*BIND_NOW|FLAGS_1\).*\bNOW\b' <<<"$dynamic" || fail "$name is not bound at start-up (no BIND_NOW)"
  grep -qx '__stack_chk_fail' <<<"$imports" || fail "$name calls no __stack_chk_fail: no stack protector"
  checked=$(grep -E '^__[a-z_]+_chk$' <<<"$imports" | grep -vx '__stack_chk_fail' | tr '\n' ' ' || true)
  if [ "$fortified" = --fortified ]; then
    [ -n "$checked" ] || fail "$name calls none of the C library's checked functions: no fortify"
    summary="fortified: ${checked% }"
  else
    summary="not optimised, so fortify is not checked"
  fi
  [ "$failures" != "$failures_before" ] || echo "$name: PIE, relro, bind-now, stack protector; $summary"
done
[ "$failures" = 0 ]

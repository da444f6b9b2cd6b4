#!/usr/bin/env bash
# The real executable where no display can be opened: one line that names DISPLAY and the
# platform, exit status 1, and no abort.
set -uo pipefail
vospera=$1
fail() { echo "FAIL: $*"; exit 1; }

check() {
  local what=$1; shift
  local err status
  err=$(env "$@" "$vospera" 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 1 ] || fail "$what: have exit status $status, want 1 (output: $err)"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: want one line, have: $err"
  case $err in
    *"no display could be opened"*DISPLAY*) ;;
    *) fail "$what: have '$err'" ;;
  esac
  echo "ok: $what: $err"
}

check "DISPLAY unset" -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
check "DISPLAY names no server" -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4711
check "xcb asked for, DISPLAY unset" -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb

# Sourced by the end-to-end scripts: a private Xvfb display, the window started on it, and
# helpers to look at the screen. Needs `work` unset; sets DISPLAY, work, app_pid, X, Y.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/start_xvfb.sh"

# A missing tool skips the test (exit 77, which ctest counts as skipped); scripts/setup.sh
# installs them all.
for tool in Xvfb xdotool xdpyinfo import compare; do
  command -v "$tool" >/dev/null || { echo "SKIP: missing $tool (scripts/setup.sh installs it)"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# start_x_server: a private Xvfb display for this test.
start_x_server() {
  start_xvfb "$work" || fail "no X display"
  xdpyinfo >/dev/null 2>&1 || fail "Xvfb on $DISPLAY does not answer: $(cat "$work/xvfb.log")"
  unset QT_QPA_PLATFORM
}

# start_window EXECUTABLE: runs it and waits for its main window; sets app_pid, window, X, Y,
# WIDTH, HEIGHT.
start_window() {
  "$1" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name "^Vospera" | head -n 1) || fail "no window appeared"
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

# click_client CX CY: a real mouse click at client coordinates of the main window.
click_client() {
  # (no --sync: it would wait for a motion that never comes when the pointer is already there)
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
}

# picture_area_shows PPM: whether Image1's area (client 344, 48; 510 × 637) matches the picture
# exactly; the window repaints after each event, so it looks again for a few seconds.
picture_area_shows() {
  local want=$1 differing=unknown
  for _ in $(seq 50); do
    import -window root -crop "510x637+$((X + 344))+$((Y + 48))" +repage "$work/shot.ppm"
    differing=$(compare -metric AE "$work/shot.ppm" "$want" null: 2>&1 || true)
    [ "$differing" = 0 ] && return 0
    sleep 0.2
  done
  echo "picture area: $differing pixels differ from $(basename "$want")"
  return 1
}

# close_and_expect_exit_0: clicks "close" (Button2 at client 69, 872, 137 × 57).
close_and_expect_exit_0() {
  click_client $((69 + 68)) $((872 + 28))
  local status=0
  timeout 15 tail --pid="$app_pid" -f /dev/null || fail "the program did not end after close"
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" = 0 ] || fail "exit code: have $status, want 0"
  echo "closed with exit code 0"
}

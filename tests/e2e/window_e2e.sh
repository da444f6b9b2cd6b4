#!/usr/bin/env bash
# window_e2e.sh VOSPERA EXPECTED_PICTURE SAMPLE.bmp [SCREENSHOT.png]
# Starts the real window on its own Xvfb display, checks its caption and size, checks that the
# picture area shows the sample, clicks "transform to RC (RGB)" with the mouse, checks that the
# picture area shows exactly the core's transform of the sample, optionally saves a screenshot of
# the window, clicks "close" and checks the exit code 0.
set -euo pipefail

app=$1
expected_tool=$2
sample=$3
screenshot=${4:-}
caption='Vospera （色RC・GM・BY 埋め尽くし）'

for tool in Xvfb xdotool xdpyinfo import compare; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh"; exit 1; }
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

# A display number no other server holds.
display=
for n in $(seq 91 160); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free X display number"
Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo -display "$display" >/dev/null 2>&1 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=$display
unset QT_QPA_PLATFORM

"$expected_tool" "$sample" sample "$work/sample.ppm"
"$expected_tool" "$sample" rc-rgb "$work/rc-rgb.ppm"

"$app" >"$work/app.log" 2>&1 &
app_pid=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name "^Vospera" | head -n 1) || fail "no window appeared"
have_caption=$(xdotool getwindowname "$window")
[ "$have_caption" = "$caption" ] || fail "caption: have '$have_caption', want '$caption'"
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $window at $X,$Y size ${WIDTH}x$HEIGHT"
# No window manager runs here, so the outer size is the client size.
[ "$WIDTH" = 1503 ] && [ "$HEIGHT" = 986 ] || fail "size: have ${WIDTH}x$HEIGHT, want 1503x986"

# The picture area of Image1 (client 344, 48; 510 × 637) must match a picture exactly; the window
# repaints after each event, so look again for a few seconds before failing.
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

picture_area_shows "$work/sample.ppm" || fail "the sample is not shown at start"

# "transform to RC (RGB)": Button1 at client 56, 296, 193 × 41.
xdotool mousemove --sync $((X + 56 + 96)) $((Y + 296 + 20)) click 1
picture_area_shows "$work/rc-rgb.ppm" || fail "the picture area does not show the transform of the sample"
echo "picture area shows the core's RC (RGB) transform of the sample"

if [ -n "$screenshot" ]; then
  import -window root -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage "$screenshot"
  echo "screenshot written to $screenshot"
fi

# "close": Button2 at client 69, 872, 137 × 57.
xdotool mousemove --sync $((X + 69 + 68)) $((Y + 872 + 28)) click 1
status=0
timeout 15 tail --pid="$app_pid" -f /dev/null || fail "the program did not end after close"
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit code: have $status, want 0"
echo "closed with exit code 0"

#!/usr/bin/env bash
# window_e2e.sh VOSPERA EXPECTED_PICTURE SAMPLE.bmp [SCREENSHOT.png]
# Starts the real window on its own Xvfb display, checks its caption and size, checks that the
# picture area shows the sample, clicks "transform to RC (RGB)" with the mouse, checks that the
# picture area shows exactly the core's transform of the sample, optionally saves a screenshot of
# the window, clicks "close" and checks the exit code 0.
source "$(dirname "$0")/x_session.sh"

app=$1
expected_tool=$2
sample=$3
screenshot=${4:-}
caption='Vospera （色RC・GM・BY 埋め尽くし）'

start_x_server
"$expected_tool" "$sample" sample "$work/sample.ppm"
"$expected_tool" "$sample" rc-rgb "$work/rc-rgb.ppm"
start_window "$app"

have_caption=$(xdotool getwindowname "$window")
[ "$have_caption" = "$caption" ] || fail "caption: have '$have_caption', want '$caption'"
echo "window $window at $X,$Y size ${WIDTH}x$HEIGHT"
# No window manager runs here, so the outer size is the client size.
[ "$WIDTH" = 1503 ] && [ "$HEIGHT" = 986 ] || fail "size: have ${WIDTH}x$HEIGHT, want 1503x986"

picture_area_shows "$work/sample.ppm" || fail "the sample is not shown at start"

# "transform to RC (RGB)": Button1 at client 56, 296, 193 × 41.
click_client $((56 + 96)) $((296 + 20))
picture_area_shows "$work/rc-rgb.ppm" || fail "the picture area does not show the transform of the sample"
echo "picture area shows the core's RC (RGB) transform of the sample"

if [ -n "$screenshot" ]; then
  import -window root -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage "$screenshot"
  echo "screenshot written to $screenshot"
fi

close_and_expect_exit_0

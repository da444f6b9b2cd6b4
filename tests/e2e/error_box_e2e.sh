#!/usr/bin/env bash
# error_box_e2e.sh VOSPERA EXPECTED_PICTURE SAMPLE.bmp
# Runs the window as an executable named STRIPES.V2.EXE, types "abc" into the period field with
# the keyboard (Tab from Button1, which has the focus, reaches it with its text selected), clicks
# "transform to RC (RGB)" and expects the error box titled "Stripes"; Enter presses its OK, the
# picture area is left white (the background fill before the failing conversion). The window
# works on: Tab again and "7" replace the period, and the click shows the transform with period 7.
# Then it closes with exit code 0.
source "$(dirname "$0")/x_session.sh"

start_x_server
"$2" "$3" rc-rgb "$work/period-7.ppm" 7
cp "$1" "$work/STRIPES.V2.EXE"
start_window "$work/STRIPES.V2.EXE"

# No window manager gives the focus here, so hand it over; the keys themselves are real input.
xdotool windowfocus --sync "$window"
xdotool key Tab Tab
xdotool type --delay 20 abc
click_client $((56 + 96)) $((296 + 20))

box=$(timeout 15 xdotool search --sync --onlyvisible --name '^Stripes$' | head -n 1) || fail "no error box titled Stripes"
echo "error box $box titled '$(xdotool getwindowname "$box")'"
xdotool windowfocus --sync "$box"
xdotool key Return
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '^Stripes$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Stripes$' >/dev/null 2>&1 && fail "the error box stayed after Enter"

convert -size 510x637 xc:white "$work/white.ppm"
picture_area_shows "$work/white.ppm" || fail "the picture area is not the white background fill"
echo "the failed transform left the background fill"

# The clicked Button1 has the focus again; two Tabs reach the period field, all of it selected.
xdotool windowfocus --sync "$window"
xdotool key Tab Tab
xdotool type --delay 20 7
click_client $((56 + 96)) $((296 + 20))
picture_area_shows "$work/period-7.ppm" || fail "the picture area does not show the transform with period 7"
echo "the window works on: period 7 typed over the selected text, transform shown"

close_and_expect_exit_0

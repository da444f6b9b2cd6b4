# Sourced by the end-to-end tests and the window benchmarks: start_xvfb DIR starts a private Xvfb
# screen (1600 × 1200, 24 bits), logging to DIR/xvfb.log, and sets xvfb_pid and DISPLAY; on failure
# it prints the log and returns 1. Xvfb chooses a free display number itself and writes it to the
# -displayfd descriptor once it accepts connections, so no other server can take the number
# between a check and the start, however many run at once.
start_xvfb() {
  local dir=$1 number=
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset \
    3>"$dir/display-number" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    number=$(sed -n 's/^\([0-9][0-9]*\)$/\1/p' "$dir/display-number" 2>/dev/null || true)
    [ -n "$number" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$number" ]; then
    echo "Xvfb did not start: $(cat "$dir/xvfb.log")"
    return 1
  fi
  export DISPLAY=":$number"
}

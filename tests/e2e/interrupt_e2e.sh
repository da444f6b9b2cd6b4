#!/usr/bin/env bash
# interrupt_e2e.sh VOSPERA
# The window takes the signals that end a process in ordinary use on a thread of its own, as the
# batch tool does, so that a save in progress leaves no temporary file: its main thread blocks
# them (SigBlk in /proc), and a SIGTERM, as at logout, still ends it by that signal.
source "$(dirname "$0")/x_session.sh"

app=$1
start_x_server
start_window "$app"

# A signal ignored at start-up stays ignored (a background job's SIGINT and SIGQUIT, nohup's SIGHUP).
blocked=$(awk '/^SigBlk:/ { print $2 }' "/proc/$app_pid/status")
ignored=$(awk '/^SigIgn:/ { print $2 }' "/proc/$app_pid/status")
for signal in HUP INT QUIT USR1 USR2 PIPE ALRM TERM XCPU VTALRM PROF; do
  number=$(kill -l "$signal")
  (( (0x$ignored >> (number - 1)) & 1 )) && continue
  (( (0x$blocked >> (number - 1)) & 1 )) || fail "SIG$signal is not taken by the cleanup thread (SigBlk $blocked)"
done
(( (0x$blocked >> 14) & 1 )) || fail "SIGTERM is not taken by the cleanup thread (SigBlk $blocked)"
echo "the main thread blocks every signal the cleanup takes (SigBlk $blocked, SigIgn $ignored)"

kill -TERM "$app_pid"
status=0
timeout 15 tail --pid="$app_pid" -f /dev/null || fail "the window did not end after SIGTERM"
wait "$app_pid" || status=$?
app_pid=
[ "$status" = $((128 + 15)) ] || fail "exit status: have $status, want $((128 + 15)) (ended by SIGTERM)"
echo "SIGTERM ended the window by that signal"

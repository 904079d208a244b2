#!/usr/bin/env bash
# A second VelmorSetup started while the first one's window is open shows
# the duplicate-run box, logs "重复运行退出" only after the box is dismissed,
# and exits with -1; the first installer keeps running and comes forward.
# Usage: duplicate-start.sh <VelmorSetup>
set -euo pipefail
setup=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM

window_of() {  # pid -> first visible window id, waiting up to 10 s
  for _ in $(seq 100); do
    local w
    w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

"$setup" >"$work/first.log" 2>&1 &
first=$!
pids+=($first)
first_window=$(window_of "$first") || fail "first installer shows no window"

"$setup" >"$work/second.log" 2>&1 &
second=$!
pids+=($second)
box=$(window_of "$second") || fail "second start shows no box"
[ "$(xdotool getwindowname "$box")" = "Velmor云电脑" ] || fail "box title: $(xdotool getwindowname "$box")"
# While the box is up the second start neither logs its line nor ends:
# watched for two seconds, failing as soon as either happens.
for _ in $(seq 20); do
  grep -q "重复运行退出" "$work/second.log" && fail "logged before the box was dismissed"
  kill -0 "$second" 2>/dev/null || fail "second start ended before the box was dismissed"
  sleep 0.1
done

xdotool windowfocus --sync "$box"
xdotool key Return
status=0
for _ in $(seq 100); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
wait "$second" || status=$?
[ "$status" -eq 255 ] || fail "exit code $status, expected 255 (-1)"
grep -q '"重复运行退出"' "$work/second.log" || fail "no duplicate-run line"

kill -0 "$first" || fail "first installer ended"
# The running installer's window came forward: it has the keyboard focus.
focused=
for _ in $(seq 50); do
  focused=$(xdotool getwindowfocus 2>/dev/null || true)
  [ "$focused" = "$first_window" ] && break
  sleep 0.1
done
[ "$focused" = "$first_window" ] || fail "the running installer did not come forward (focus: $focused, window: $first_window)"
echo "PASS"

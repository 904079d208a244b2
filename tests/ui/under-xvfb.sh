#!/usr/bin/env bash
# Runs a window suite on a private X server with a full-HD screen, so that
# at 200 % the window and the boxes centred on it still fit on the screen
# (the offscreen platform's screen is 800x600 pixels: 400x300 at 200 %).
# Usage: under-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
work=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1200x24 -dpi 96 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM
"$@"

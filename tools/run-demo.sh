#!/usr/bin/env bash
# Builds the installer and runs it. With a display the window opens there
# and this script waits until it is closed. Without one (a server, CI) it
# runs the installer under a private Xvfb, saves a screenshot into a folder
# it prints, and stops both again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tools/install-deps.sh

build=${VELMOR_DEMO_BUILD_DIR:-$root/build/demo}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target VelmorSetup
setup="$build/app/VelmorSetup"

if [ -n "${DISPLAY:-}" ]; then
  echo "run-demo: starting $setup on $DISPLAY"
  exec "$setup"
fi

shots=${VELMOR_DEMO_SHOTS:-$(mktemp -d /tmp/velmor-demo.XXXXXX)}
mkdir -p "$shots"
work=$(mktemp -d /tmp/velmor-demo-run.XXXXXX)
xvfb_pid=
setup_pid=
cleanup() {
  [ -n "$setup_pid" ] && kill "$setup_pid" 2>/dev/null && wait "$setup_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "run-demo: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

echo "run-demo: starting $setup under Xvfb on $DISPLAY"
"$setup" >"$shots/VelmorSetup.log" 2>&1 &
setup_pid=$!

window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --pid "$setup_pid" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "run-demo: the installer window did not appear" >&2; cat "$shots/VelmorSetup.log" >&2; exit 1; }
sleep 1   # let the first frame paint
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/01-options.png"

echo "run-demo: screenshots in $shots"
ls -1 "$shots"

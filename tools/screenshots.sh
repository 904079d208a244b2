#!/usr/bin/env bash
# Screenshots of every phase of the real installer on screens scaled to
# 100 %, 125 %, 150 % and 200 % (QT_SCREEN_SCALE_FACTORS), under a private
# Xvfb, against the local demo service (see tools/run-demo.sh). Nothing is
# installed on this machine: each scale gets a home, registry files,
# desktop and Program Files folder of its own in a temporary folder, and as
# root the system's menu folder (/usr/local/share) is a temporary one in a
# mount namespace of the script's own.
#
#   tools/screenshots.sh [output-folder]      (default build/screenshots)
#
#   VELMOR_SHOT_SCALES="100 150"   the scales, in percent
#   VELMOR_DEMO_PORT=18443         port of the demo service on 127.0.0.1
#
# For each scale <out>/<percent>/ holds: the options (01), the custom
# install panel (02), keyboard focus on the agreement box, a link, the
# install button and the close button (03-06), the agreement ticked with
# the mouse (07), installing (08), completed (09), updating an installation
# (10), and the error box of an update service that fails (11).
set -euo pipefail
if [ "$(id -u)" -eq 0 ] && [ -z "${VELMOR_SHOTS_NAMESPACE:-}" ]; then
  export VELMOR_SHOTS_NAMESPACE=1
  exec unshare --mount -- bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-$root/build/screenshots}")
port=${VELMOR_DEMO_PORT:-18443}
build=${VELMOR_DEMO_BUILD_DIR:-$root/build/demo}
service_dir=$root/build/demo-service
scales=${VELMOR_SHOT_SCALES:-100 125 150 200}

tools/install-deps.sh installer >/dev/null
# shellcheck source=demo/demo-build.sh
source "$root/tools/demo/demo-build.sh"
# shellcheck source=demo/installer-driver.sh
source "$root/tools/demo/installer-driver.sh"
demo_check_port "$port" || exit 1
demo_build "$root" "$build" "$service_dir" "$port" >/dev/null
if [ -n "${VELMOR_SHOTS_NAMESPACE:-}" ]; then
  mount -t tmpfs -o mode=755 tmpfs /usr/local/share
fi

work=$(mktemp -d /tmp/velmor-shots.XXXXXX)
DEMO_WORK=$work
trap demo_cleanup EXIT

DRIVER_SCREEN=1600x1200 driver_start_xvfb "$work"

# A user of its own for each scale.
use_scale() {  # percent
  local home=$work/$1
  mkdir -p "$home/Desktop" "$home/pf" "$home/bin" "$out/$1"
  export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CONFIG_DIRS=$home/etc-xdg
  export XDG_DATA_HOME=$home/.local/share ProgramFiles=$home/pf
  DRIVER_SCALE=$(awk -v p="$1" 'BEGIN { printf "%g", p / 100 }')
  export QT_SCREEN_SCALE_FACTORS=$DRIVER_SCALE
  # The package is saved beside the installer: a copy of its own.
  cp "$DEMO_SETUP" "$home/bin/VelmorSetup"
  setup=$home/bin/VelmorSetup
  shots=$out/$1
  user_key=$XDG_CONFIG_HOME/velmor-registry/HKEY_CURRENT_USER/Software/Velmor.ini
}

start() {  # log-name
  driver_start_setup "$setup" "$shots/$1.log"
  xdotool windowfocus --sync "$DRIVER_WINDOW" 2>/dev/null || true
  driver_mouse_away
}

key() {  # key...
  xdotool key "$@"
  sleep 0.3
}

wait_completed() {
  driver_wait_newer "$user_key" "$work/marker" 120 || driver_die "no completion at $DRIVER_SCALE ($(tail -3 "$shots"/*.log))"
  sleep 0.7
}

close_installer() {
  driver_click "$DRIVER_CLOSE"
  driver_wait_exit 20 || driver_die "the installer did not end"
}

demo_start_service "$root" "$service_dir" "$port" "$work/service.log" --rate 400000
for percent in $scales; do
  use_scale "$percent"
  echo "screenshots: $percent %"
  start install
  driver_shot "$shots/01-options.png"
  driver_click "$DRIVER_CUSTOM"
  driver_mouse_away
  driver_shot "$shots/02-custom-panel.png"
  driver_click "$DRIVER_CUSTOM"
  driver_mouse_away
  key Tab
  driver_shot "$shots/03-focus-agreement.png"
  key Tab
  driver_shot "$shots/04-focus-link.png"
  key Tab Tab Tab
  driver_shot "$shots/05-focus-install.png"
  key Tab
  driver_shot "$shots/06-focus-close.png"
  driver_click "$DRIVER_AGREE"
  driver_mouse_away
  driver_shot "$shots/07-agreement-ticked.png"
  touch "$work/marker"
  driver_click "$DRIVER_INSTALL"
  driver_mouse_away
  sleep 0.8
  driver_shot "$shots/08-installing.png"
  wait_completed
  driver_shot "$shots/09-completed.png"
  close_installer

  touch "$work/marker"
  start update
  sleep 0.8
  driver_shot "$shots/10-updating.png"
  wait_completed
  close_installer
done

kill "$DEMO_SERVICE_PID"
wait "$DEMO_SERVICE_PID" 2>/dev/null || true
demo_start_service "$root" "$service_dir" "$port" "$work/service.log" --update-status 500
for percent in $scales; do
  use_scale "$percent"
  start failure
  box=$(driver_window_of "$DRIVER_SETUP_PID" "错误" 30) || driver_die "no error box at $percent %"
  sleep 0.5
  driver_shot "$shots/11-error.png" "$box"
  driver_answer_box "$box"
  driver_wait_exit 20 || driver_die "the installer did not end after the error box"
done
echo "screenshots: in $out"

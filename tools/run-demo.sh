#!/usr/bin/env bash
# Builds the installer against the local demo update service and installs
# the demo client for real: into the Program Files folder (/opt/Velmor/ as
# root), with the registry files, the desktop shortcut and the menu entry
# of this user (the system's menu as root).
#
# With a display the installer opens there and you click through it.
# Without one it runs under a private Xvfb: ticks the agreement, presses
# "立即安装", waits for the completion screen, saves a screenshot of each
# phase into a folder it prints, shows what the installation left, then
# closes the installer. Run it again to see the update path: the stored
# install path starts the update at once.
#
#   tools/run-demo.sh [--fresh]
#
#   --fresh    start over from a first installation: first remove what an
#              earlier demo installation left (the registry files, the
#              install directory, the desktop shortcut, the menu entry)
#
#   VELMOR_DEMO_PORT=18443        port of the demo service on 127.0.0.1
#   VELMOR_DEMO_SHOTS=<folder>    where the screenshots go
#   VELMOR_DEMO_BUILD_DIR=<dir>   build folder (build/demo)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${VELMOR_DEMO_PORT:-18443}
build=${VELMOR_DEMO_BUILD_DIR:-$root/build/demo}
service_dir=$root/build/demo-service
python=/usr/bin/python3
fresh=
case ${1:-} in
  --fresh) fresh=yes ;;
  "") ;;
  *) echo "usage: tools/run-demo.sh [--fresh]" >&2; exit 2 ;;
esac

tools/install-deps.sh installer

# shellcheck source=demo/demo-build.sh
source "$root/tools/demo/demo-build.sh"
demo_check_port "$port" || exit 1
demo_build "$root" "$build" "$service_dir" "$port"
setup=$DEMO_SETUP

# shellcheck source=demo/installer-driver.sh
source "$root/tools/demo/installer-driver.sh"
work=$(mktemp -d /tmp/velmor-demo-run.XXXXXX)
DEMO_WORK=$work
trap demo_cleanup EXIT

demo_start_service "$root" "$service_dir" "$port" "$work/service.log" --rate "${VELMOR_DEMO_RATE:-1000000}" ||
  driver_die "the demo service did not start"
echo "run-demo: demo service on https://127.0.0.1:$port (CA $DEMO_CA; packages signed with $DEMO_SIGN_KEY)"

# Where this user's installation lands (see README, the window's system
# services on Linux).
program_files=${ProgramFiles:-$([ "$(id -u)" -eq 0 ] && echo /opt || echo "${XDG_DATA_HOME:-$HOME/.local/share}")}
user_key=${XDG_CONFIG_HOME:-$HOME/.config}/velmor-registry/HKEY_CURRENT_USER/Software/Velmor.ini
machine_key=$(echo "${XDG_CONFIG_DIRS:-/etc/xdg}" | cut -d: -f1)/velmor-registry/HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/Velmor.ini
install_dir=
if [ -f "$user_key" ]; then
  install_dir=$(sed -n 's/^"path"="\(.*\)"$/\1/p' "$user_key" | sed 's/\\\\/\\/g')
fi
install_dir=${install_dir:-$program_files/Velmor/}
desktop=$("$python" - <<'PY'
import os, re
home = os.path.expanduser("~")
conf = os.path.join(os.environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config"), "user-dirs.dirs")
desk = os.path.join(home, "Desktop")
if os.path.exists(conf):
    m = re.search(r'^XDG_DESKTOP_DIR="(.*)"', open(conf).read(), re.M)
    if m:
        desk = m.group(1).replace("$HOME", home)
print(desk)
PY
)
menu_data=$([ "$(id -u)" -eq 0 ] && echo /usr/local/share || echo "${XDG_DATA_HOME:-$HOME/.local/share}")
menu_entry=$menu_data/applications/velmor-client.desktop
menu_icon=$menu_data/icons/hicolor/128x128/apps/velmor-client.png

if [ -n "$fresh" ]; then
  echo "run-demo: starting over: removing the earlier demo installation"
  rm -f "$user_key" "$machine_key" "$menu_entry" "$menu_icon"
  [ -L "$desktop/Velmor云电脑.lnk" ] && rm -f "$desktop/Velmor云电脑.lnk" # made by earlier versions
  [ -f "$desktop/Velmor云电脑.desktop" ] && rm -f "$desktop/Velmor云电脑.desktop"
  # Only a folder the demo made: it holds the demo client and its id file.
  if [ -f "${install_dir}OrvaneClient.exe" ] && [ -f "${install_dir}data/info.txt" ]; then
    rm -rf "$install_dir"
  fi
  install_dir=$program_files/Velmor/
fi
update=$([ -f "$user_key" ] && echo yes || true)

if [ -n "${DISPLAY:-}" ]; then
  echo "run-demo: starting the installer on $DISPLAY${update:+ (it updates $install_dir)}"
  "$setup" || true
else
  shots=${VELMOR_DEMO_SHOTS:-$(mktemp -d /tmp/velmor-demo.XXXXXX)}
  mkdir -p "$shots"
  driver_start_xvfb "$work"
  touch "$work/marker"
  if [ -n "$update" ]; then
    echo "run-demo: an installation is recorded in $user_key: the installer updates $install_dir"
    driver_start_setup "$setup" "$shots/VelmorSetup.log"
    driver_shot "$shots/1-updating.png"
  else
    echo "run-demo: first installation into $install_dir, under Xvfb on $DISPLAY"
    driver_start_setup "$setup" "$shots/VelmorSetup.log"
    driver_shot "$shots/1-options.png"
    driver_click "$DRIVER_AGREE"
    driver_shot "$shots/2-agreement-ticked.png"
    driver_click "$DRIVER_INSTALL"
    sleep 0.7
    driver_shot "$shots/3-installing.png"
  fi
  if ! driver_wait_newer "$user_key" "$work/marker" 120; then
    box=$(driver_window_of "$DRIVER_SETUP_PID" "错误" 1 || true)
    [ -n "$box" ] && driver_shot "$shots/error.png" "$box"
    tail -5 "$shots/VelmorSetup.log" >&2
    driver_die "the installation did not complete (screenshots in $shots)"
  fi
  sleep 0.7
  driver_shot "$shots/$([ -n "$update" ] && echo 2 || echo 4)-completed.png"
  driver_click "$DRIVER_CLOSE"
  driver_wait_exit 20 || true
  echo "run-demo: the installer ended with exit code $DRIVER_EXIT_CODE"
  echo "run-demo: screenshots in $shots"
  ls -1 "$shots" | sed 's/^/  /'
fi

driver_report "$install_dir" "$user_key" "$machine_key" "$desktop" "$service_dir/events.jsonl" "$menu_entry"
echo "run-demo: run tools/run-demo.sh again to see the update of this installation,"
echo "run-demo: or tools/run-demo.sh --fresh to start over from a first installation"

#!/usr/bin/env bash
# End-to-end runs of the real VelmorSetup: the demo service, Xvfb and the
# installer run in network, mount and IPC namespaces of their own, where
# the build's update and event hosts resolve to 127.0.0.1, their port is
# always free and the demo CA is the system's only trusted authority. So
# the executable under test is the one CTest built, with its settings as
# they are.
#
#   e2e.sh <scenario> <VelmorSetup> <package> <update host> <event host> <CA bundle setting> <package 2>
#   scenarios: install, update-in-use, open-now, service-fails (then a
#   retry once the service is back), and an
#   update to package 2 killed (SIGKILL) during the download, while its
#   entries are written, while they are put in place, and between the last
#   entry and the completion: killed-download, killed-staging,
#   killed-placing, killed-before-completion; power-cut and flush-order
#   (tests/durable/powercut.sh, flush-order.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# Without root there are no namespaces: skipped (77). As root (CI) they
# must work; a run that cannot have them fails.
if [ -z "${VELMOR_E2E_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root and namespaces"; exit 77
  fi
  unshare --net --mount --ipc true || { echo "FAIL: no network, mount and IPC namespaces as root" >&2; exit 1; }
  export VELMOR_E2E_INSIDE=1
  exec unshare --net --mount --ipc -- bash "$0" "$@"
fi

# (CMake registers these runs only for builds that trust the system's CAs
# and reach both services on one port.)
scenario=$1 setup_built=$2 package=$3 update_host=$4 event_host=$5 package2=${6:-}
host_of() { echo "${1%%:*}"; }
port_of() { case $1 in *:*) echo "${1##*:}" ;; *) echo 443 ;; esac; }
port=$(port_of "$update_host")

# shellcheck source=../../tools/demo/installer-driver.sh
source "$root/tools/demo/installer-driver.sh"

# Temporary files of this run never meet those of the machine: the
# single-instance key files follow TMPDIR, and the X sockets get a folder
# of their own. (/tmp itself stays visible: the checkout and the build may
# live there.)
work=$(mktemp -d /tmp/velmor-e2e.XXXXXX)
shots=${VELMOR_E2E_SHOTS:-$work/shots}
mkdir -p "$shots" "$work/bin" "$work/home/Desktop" "$work/pf" "$work/trust" "$work/tmp"
export TMPDIR=$work/tmp
if [ ! -d /tmp/.X11-unix ]; then
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
fi
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
client_pid=
cleanup() {
  local status=$?
  for pid in ${DRIVER_SETUP_PID:-} ${tracer_pid:-} $client_pid ${service_pid:-} ${forgetfs_pid:-} ${DRIVER_XVFB_PID:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    for f in "$work"/*.log "$work"/service/*.log; do
      [ -f "$f" ] && { echo "--- $f"; tail -30 "$f"; }
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($scenario): $*" >&2; exit 1; }

# The network of this namespace: loopback only, the service hosts on it.
ip link set lo up
{ cat /etc/hosts; echo "127.0.0.1 $(host_of "$update_host") $(host_of "$event_host")"; } >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

# The demo service, serving a package (with more arguments of its own).
start_service() {  # package [arguments]
  local served=$1
  shift
  rm -f "$work/service/ready.json"
  /usr/bin/python3 "$root/tools/demo/demo-service.py" --dir "$work/service" --port "$port" \
    --package "$served" --name "$(host_of "$update_host")" --name "$(host_of "$event_host")" \
    --rate 3000000 "$@" >>"$work/service/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 200); do [ -s "$work/service/ready.json" ] && break; sleep 0.1; done
  [ -s "$work/service/ready.json" ] || fail "demo service did not start"
}
stop_service() {
  kill "$service_pid" && wait "$service_pid" || true
  service_pid=
}
mkdir -p "$work/service"
if [ "$scenario" = service-fails ]; then
  start_service "$package" --update-status 500
else
  start_service "$package"
fi

# The demo CA is the only authority the system trusts in here.
cp "$work/service/certs/ca.pem" "$work/trust/velmor-demo-ca.pem"
openssl rehash "$work/trust" >/dev/null 2>&1 || c_rehash "$work/trust" >/dev/null
mount --bind "$work/trust" /etc/ssl/certs

# The installer runs as root: its menu entry goes to the system's folder,
# which in here is a folder of this run.
mount -t tmpfs -o mode=755 tmpfs /usr/local/share
# Root logs to /var/log: this run's own.
mount -t tmpfs -o mode=755 tmpfs /var/log
menu_entry=/usr/local/share/applications/velmor-client.desktop

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CONFIG_DIRS=$work/etc-xdg
export ProgramFiles=$work/pf
unset XDG_DATA_HOME QT_QPA_PLATFORM
cp "$setup_built" "$work/bin/VelmorSetup"
setup=$work/bin/VelmorSetup
install_dir=$work/pf/Velmor/
user_key=$XDG_CONFIG_HOME/velmor-registry/HKEY_CURRENT_USER/Software/Velmor.ini
machine_key=$XDG_CONFIG_DIRS/velmor-registry/HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/Velmor.ini
events=$work/service/events.jsonl
driver_start_xvfb "$work"

# Fails as soon as the process ends within the given seconds.
stays_alive() {  # pid seconds what
  local _
  for _ in $(seq $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || fail "$3"
    sleep 0.1
  done
}

# Installs from the options screen to the completion screen.
install_from_options() {  # screenshot-prefix
  driver_start_setup "$setup" "$work/setup-$1.log"
  driver_shot "$shots/$1-1-options.png"
  touch "$work/marker"
  driver_click "$DRIVER_AGREE"
  driver_click "$DRIVER_INSTALL"
  driver_shot "$shots/$1-2-installing.png"
  driver_wait_newer "$user_key" "$work/marker" 60 || fail "no completion ($(tail -3 "$work/setup-$1.log"))"
  sleep 0.5
  driver_shot "$shots/$1-3-completed.png"
}

# The installed tree holds the package's files.
check_files() {  # package
  /usr/bin/python3 - "$1" "$install_dir" <<'PY' || fail "installed files differ from the package"
import os, sys, zipfile
package, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(package) as z:
    for info in z.infolist():
        path = os.path.join(target, info.filename)
        if info.is_dir():
            assert os.path.isdir(path), path
            continue
        with open(path, "rb") as f:
            assert f.read() == z.read(info), path
        if info.external_attr >> 16 & 0o100:
            assert os.access(path, os.X_OK), path + " not executable"
PY
}

# The installed tree equals the package (plus the id file), the package
# file is gone, and the registration points at the install directory.
check_installation() {  # expected event count [package]
  check_files "${2:-$package}"
  [ -s "$install_dir/data/info.txt" ] || fail "no installation id"
  ls "$work/bin" | grep -qv '^VelmorSetup$' && fail "package file left beside the installer: $(ls "$work/bin")"
  grep -qxF "\"path\"=\"$install_dir\"" "$user_key" || fail "path: $(cat "$user_key")"
  grep -qxF '"pchannl"="pc_vuda_kwrst_01"' "$user_key" || fail "pchannl"
  grep -qxF "\"DisplayIcon\"=\"${install_dir}OrvaneClient.exe\"" "$machine_key" || fail "DisplayIcon: $(cat "$machine_key")"
  grep -qxF '"DisplayName"="Velmor云电脑"' "$machine_key" || fail "DisplayName"
  grep -qxF '"NoModify"=dword:00000001' "$machine_key" || fail "NoModify"
  shortcut="$HOME/Desktop/Velmor云电脑.desktop"
  [ -f "$shortcut" ] && [ ! -L "$shortcut" ] && [ -x "$shortcut" ] || fail "shortcut: $(ls -l "$HOME/Desktop")"
  grep -qxF "TryExec=${install_dir}OrvaneClient.exe" "$shortcut" || fail "shortcut: $(cat "$shortcut")"
  grep -qxF "Name=Velmor云电脑" "$shortcut" && grep -qxF "Type=Application" "$shortcut" \
    && grep -qxF "Icon=${menu_entry%/applications/*}/icons/hicolor/128x128/apps/velmor-client.png" "$shortcut" \
    || fail "shortcut name, type or icon: $(cat "$shortcut")"
  grep -qxF "Exec=\"${install_dir}OrvaneClient.exe\"" "$menu_entry" || fail "menu entry: $(cat "$menu_entry" 2>&1)"
  grep -qxF "Path=${install_dir}" "$menu_entry" || fail "menu entry working folder"
  [ "$(wc -l <"$events")" -eq "$1" ] || fail "events: $(cat "$events" 2>/dev/null)"
  grep -q '\\"event\\": *\\"install\\"' "$events" || fail "no install event: $(cat "$events")"
}

close_from_completion() {
  driver_click "$DRIVER_CLOSE"
  driver_wait_exit 20 || true
  [ "$DRIVER_EXIT_CODE" = 0 ] || fail "exit code $DRIVER_EXIT_CODE after the close button"
}

# Every name below the install directory with its type, mode and content
# (links as links): two equal listings are two equal trees.
tree_listing() {
  /usr/bin/python3 - "$install_dir" <<'PY'
import hashlib, os, stat, sys
top = sys.argv[1]
for folder, dirs, files in sorted(os.walk(top)):
    for name in sorted(dirs + files):
        path = os.path.join(folder, name)
        st = os.lstat(path)
        what = oct(st.st_mode)
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                what += " " + hashlib.sha256(f.read()).hexdigest()
        elif stat.S_ISLNK(st.st_mode):
            what += " -> " + os.readlink(path)
        print(os.path.relpath(path, top), what)
PY
}

# Waits until a test of the installer's state holds (the installer is
# paused there, or moves on slowly enough).
wait_for() {  # seconds description command...
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 20))); do
    "$@" && return 0
    kill -0 "$DRIVER_SETUP_PID" 2>/dev/null || fail "the installer ended before $what"
    sleep 0.05
  done
  fail "no $what within $seconds s"
}

# Starts the installer under strace, which holds its worker thread for a
# minute at the given system call: a pause point that needs nothing in the
# installer itself. DRIVER_SETUP_PID is the installer, tracer_pid strace.
start_setup_paused_at() {  # syscall nth log-file
  strace -f -qq -o /dev/null -e trace="$1" -e inject="$1":delay_enter=60000000:when="$2" \
    "$setup" >"$3" 2>&1 &
  tracer_pid=$!
  DRIVER_SETUP_PID=
  for _ in $(seq 100); do
    DRIVER_SETUP_PID=$(pgrep -P "$tracer_pid" | head -1) && [ -n "$DRIVER_SETUP_PID" ] && break
    sleep 0.05
  done
  [ -n "$DRIVER_SETUP_PID" ] || fail "the installer did not start under strace"
  DRIVER_WINDOW=$(driver_window_of "$DRIVER_SETUP_PID") || fail "no installer window ($(tail -5 "$3"))"
}

count_names() {  # find-pattern
  find "$install_dir" -name "$1" | wc -l
}
package_bytes_at_least() {  # bytes
  local file
  for file in "$work"/bin/*; do
    [ "$(basename "$file")" = VelmorSetup ] && continue
    [ "$(stat -c %s "$file")" -ge "$1" ] && return 0
  done
  return 1
}
staged_files_are() {  # count
  [ "$(count_names '.velmor-*.new')" -eq "$1" ]
}
staged_files_at_least() {  # count
  [ "$(count_names '.velmor-*.new')" -ge "$1" ]
}
placed_after_plan() {  # temporary files left
  grep -qE '^(add|replace) ' "$install_dir/velmor-install.journal" 2>/dev/null && staged_files_are "$1"
}
events_are() {  # count
  [ "$(wc -l <"$events" 2>/dev/null || echo 0)" -eq "$1" ]
}

case $scenario in
install)
  install_from_options install
  check_installation 1
  close_from_completion
  ;;
update-in-use)
  [ -f "$package2" ] || fail "no second package"
  install_from_options install
  close_from_completion
  # The installed client runs while the update to the next release (whose
  # client differs: an update leaves unchanged files alone) replaces it.
  (cd "$install_dir" && VELMOR_DEMO_CLIENT_SECONDS=120 exec ./OrvaneClient.exe) 2>"$work/client.log" &
  client_pid=$!
  for _ in $(seq 50); do grep -q started "$work/client.log" && break; sleep 0.1; done
  stop_service
  start_service "$package2"
  touch "$work/marker"
  driver_start_setup "$setup" "$work/setup-update.log"
  driver_shot "$shots/update-1-updating.png"
  driver_wait_newer "$user_key" "$work/marker" 60 || fail "update did not complete"
  sleep 0.5
  driver_shot "$shots/update-2-completed.png"
  # A new file took the client's name; the client runs on from its old one,
  # which Linux lets go once the update is committed (no "_old" stays).
  stays_alive "$client_pid" 2 "the running client ended"
  [[ "$(readlink "/proc/$client_pid/exe")" == *" (deleted)" ]] ||
    fail "the running client's file was not replaced: $(readlink "/proc/$client_pid/exe")"
  [ ! -e "${install_dir}OrvaneClient.exe_old" ] || fail "a backup stayed"
  check_installation 2 "$package2"
  close_from_completion
  ;;
open-now)
  # Started by an administrator through sudo: the client runs as the user
  # sudo names, never as root. (It notes its start on the installer's
  # standard error, which it inherits: it cannot write beside itself.)
  chmod 755 "$work"
  export SUDO_UID=65534 SUDO_GID=65534
  install_from_options install
  driver_click "$DRIVER_OPEN"
  driver_wait_exit 20 || true
  [ "$DRIVER_EXIT_CODE" = 0 ] || fail "exit code $DRIVER_EXIT_CODE after open-now"
  for _ in $(seq 50); do grep -q "client started" "$work/setup-install.log" && break; sleep 0.1; done
  grep -q "cwd ${install_dir%/} args 0 uid 65534$" "$work/setup-install.log" ||
    fail "client not started in the install directory as uid 65534: $(grep "client started" "$work/setup-install.log")"
  ;;
killed-download|killed-staging|killed-placing|killed-before-completion)
  [ -f "$package2" ] || fail "no second package"
  # Files of the new package that replace other files of the old (new
  # names take their files at once; these wait beside their targets until
  # all are in; files that did not change the update leaves alone).
  replaced=$(/usr/bin/python3 - "$package" "$package2" <<'PY'
import sys, zipfile
old = {i.filename: (i.file_size, i.CRC) for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()}
print(sum(not i.is_dir() and old.get(i.filename, (i.file_size, i.CRC)) != (i.file_size, i.CRC)
          for i in zipfile.ZipFile(sys.argv[2]).infolist()))
PY
)
  install_from_options install
  close_from_completion
  tree_listing >"$work/before.txt"

  # The update to the next package, killed at one moment of its run.
  stop_service
  case $scenario in
  killed-download) start_service "$package2" --rate 300000 ;;
  killed-before-completion) start_service "$package2" --event-stall ;;
  *) start_service "$package2" ;;
  esac
  case $scenario in
  killed-download)
    driver_start_setup "$setup" "$work/setup-killed.log"
    wait_for 30 "a part of the package" package_bytes_at_least 262144
    ;;
  killed-staging)
    # Held as the fifth new file gets its mode: five of them are written,
    # more where other threads stage on beside the held one; none replaces
    # its target before all are staged.
    start_setup_paused_at fchmod 5 "$work/setup-killed.log"
    wait_for 60 "five files written" staged_files_at_least 5
    ;;
  killed-placing)
    # Held at the tenth rename: nine files are in place, the rest waits.
    start_setup_paused_at renameat 10 "$work/setup-killed.log"
    wait_for 60 "nine files put in place" placed_after_plan $((replaced - 9))
    ;;
  killed-before-completion)
    # Every file is in, the id written and committed; the event is never
    # answered.
    driver_start_setup "$setup" "$work/setup-killed.log"
    wait_for 60 "the install event" events_are 2
    ;;
  esac
  driver_shot "$shots/killed-1-updating.png"
  kill -KILL "$DRIVER_SETUP_PID"
  if [ -n "${tracer_pid:-}" ]; then
    kill -KILL "$tracer_pid" 2>/dev/null || true # else it sits out the rest of its delay
    wait "$tracer_pid" 2>/dev/null || true
    tracer_pid=
  else
    wait "$DRIVER_SETUP_PID" 2>/dev/null || true
  fi

  # Started again with the service down: before anything is downloaded
  # the earlier installation is whole again, and stays so.
  stop_service
  driver_start_setup "$setup" "$work/setup-down.log"
  box=$(driver_window_of "$DRIVER_SETUP_PID" "错误" 30) || fail "no error box with the service down"
  driver_answer_box "$box"
  driver_wait_exit 20 || true
  [ "$DRIVER_EXIT_CODE" = 0 ] || fail "exit code $DRIVER_EXIT_CODE after the error box"
  tree_listing >"$work/after.txt"
  if [ "$scenario" = killed-before-completion ]; then
    # The installation was committed before its event was posted: the kill
    # while the event waits leaves the new package installed.
    check_files "$package2"
  else
    diff "$work/before.txt" "$work/after.txt" >&2 || fail "the earlier installation was not restored"
  fi

  # And with the service up: the next package, complete.
  start_service "$package2"
  touch "$work/marker"
  driver_start_setup "$setup" "$work/setup-update.log"
  driver_wait_newer "$user_key" "$work/marker" 60 || fail "update did not complete"
  sleep 0.5
  driver_shot "$shots/killed-2-updated.png"
  check_installation "$([ "$scenario" = killed-before-completion ] && echo 3 || echo 2)" "$package2"
  [ ! -e "$install_dir/velmor-install.journal" ] || fail "the journal stayed"
  [ "$(count_names '.velmor-*')" -eq 0 ] || fail "temporary files stayed: $(find "$install_dir" -name '.velmor-*')"
  close_from_completion
  ;;
power-cut|flush-order)
  # shellcheck source=../durable/powercut.sh
  source "$root/tests/durable/${scenario/power-cut/powercut}.sh"
  ;;
service-fails)
  driver_start_setup "$setup" "$work/setup.log"
  driver_click "$DRIVER_AGREE"
  driver_click "$DRIVER_INSTALL"
  box=$(driver_window_of "$DRIVER_SETUP_PID" "错误" 30) || fail "no error box"
  stays_alive "$DRIVER_SETUP_PID" 1 "ended before the box was dismissed"
  driver_shot "$shots/fails-1-error.png" "$box"
  [ ! -e "$user_key" ] || fail "registered although the installation failed"
  # The service recovers; "重试" (the box's default) installs in the same
  # process, from the start, without a new elevation.
  stop_service
  start_service "$package"
  touch "$work/marker"
  xdotool windowfocus --sync "$box"
  xdotool key Return
  driver_wait_newer "$user_key" "$work/marker" 60 || fail "no completion after the retry ($(tail -3 "$work/setup.log"))"
  kill -0 "$DRIVER_SETUP_PID" || fail "the installer ended after the retry"
  sleep 0.5
  driver_shot "$shots/fails-2-retried.png"
  check_installation 1
  close_from_completion
  ;;
*)
  fail "unknown scenario"
  ;;
esac
echo "PASS ($scenario)"

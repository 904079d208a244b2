#!/usr/bin/env bash
# The unattended installation (VelmorSetup --silent) end to end, as one
# would run it for many machines: no display at all, the real executable
# against the demo service in network, mount and IPC namespaces of its own
# (as e2e.sh). Checks each exit code on its cause: bad arguments (2,
# nothing done), the service down (4), another installer running (3), a
# damaged package (5), a folder that cannot be made (7), and a complete
# installation into a folder with spaces (0: the files, the registry
# values, the shortcut, the menu entry, the event and the log's lines),
# and that the default log of root is /var/log/velmor-setup.log.
#
#   silent.sh <VelmorSetup> <package> <update host> <event host> <instanceholder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ -z "${VELMOR_E2E_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root and namespaces"; exit 77
  fi
  unshare --net --mount --ipc true || { echo "FAIL: no network, mount and IPC namespaces as root" >&2; exit 1; }
  export VELMOR_E2E_INSIDE=1
  exec unshare --net --mount --ipc -- bash "$0" "$@"
fi

setup_built=$1 package=$2 update_host=$3 event_host=$4 holder=$5
host_of() { echo "${1%%:*}"; }
port_of() { case $1 in *:*) echo "${1##*:}" ;; *) echo 443 ;; esac; }
port=$(port_of "$update_host")

work=$(mktemp -d /tmp/velmor-silent.XXXXXX)
mkdir -p "$work/bin" "$work/home/Desktop" "$work/pf" "$work/trust" "$work/tmp" "$work/service" "$work/logs"
export TMPDIR=$work/tmp
service_pid= holder_pid=
cleanup() {
  local status=$?
  [ -z "$holder_pid" ] || { kill "$holder_pid" 2>/dev/null; wait "$holder_pid" 2>/dev/null; } || true
  [ -z "$service_pid" ] || { kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; } || true
  if [ "$status" -ne 0 ]; then
    for f in "$work"/*.out "$work"/logs/* "$work"/service/*.log /var/log/velmor-setup.log; do
      [ -f "$f" ] && { echo "--- $f"; tail -30 "$f"; }
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL (silent): $*" >&2; exit 1; }

ip link set lo up
{ cat /etc/hosts; echo "127.0.0.1 $(host_of "$update_host") $(host_of "$event_host")"; } >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
# Root's default log folder, private to this run.
mount -t tmpfs -o mode=755 tmpfs /var/log
mount -t tmpfs -o mode=755 tmpfs /usr/local/share

start_service() {  # package
  rm -f "$work/service/ready.json"
  /usr/bin/python3 "$root/tools/demo/demo-service.py" --dir "$work/service" --port "$port" \
    --package "$1" --name "$(host_of "$update_host")" --name "$(host_of "$event_host")" \
    >>"$work/service/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 200); do [ -s "$work/service/ready.json" ] && break; sleep 0.1; done
  [ -s "$work/service/ready.json" ] || fail "demo service did not start"
}
stop_service() { kill "$service_pid"; wait "$service_pid" || true; service_pid=; }

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CONFIG_DIRS=$work/etc-xdg
export ProgramFiles=$work/pf
unset XDG_DATA_HOME QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY
cp "$setup_built" "$work/bin/VelmorSetup"
setup=$work/bin/VelmorSetup
user_key=$XDG_CONFIG_HOME/velmor-registry/HKEY_CURRENT_USER/Software/Velmor.ini
machine_key=$XDG_CONFIG_DIRS/velmor-registry/HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/Velmor.ini

# Runs the installer with a bound; sets $code, output in $work/<name>.out.
run() {  # name arguments...
  local name=$1
  shift
  set +e
  timeout 120 "$setup" "$@" >"$work/$name.out" 2>&1
  code=$?
  set -e
}
expect() {  # name code
  [ "$code" -eq "$2" ] || fail "$1: exit $code, expected $2 ($(tail -3 "$work/$1.out"))"
}

# 1. Bad arguments: a clear line, the usage code, nothing done (no log).
for bad in "--bogus" "/S /X" "--silent --dir=relative/folder" "--dir=/opt/x" "--silent --log=logs/x.log" "extra"; do
  # shellcheck disable=SC2086
  run bad $bad
  expect "bad arguments '$bad'" 2
  grep -q '^VelmorSetup: ' "$work/bad.out" && grep -q '^usage: ' "$work/bad.out" ||
    fail "bad arguments '$bad': no clear line ($(cat "$work/bad.out"))"
done
[ -z "$(ls -A /var/log)" ] || fail "bad arguments wrote a log: $(ls /var/log)"
[ ! -e "$work/pf/Velmor" ] || fail "bad arguments made the install folder"

# 2. The service is down: network (4), logged with its cause, to root's default log.
run down --silent
expect "service down" 4
log=/var/log/velmor-setup.log
[ -f "$log" ] || fail "no log at $log"
grep -q 'FAILED in step update information .*kind network' "$log" || fail "the log has no network failure line"
grep -q 'result: failed (network)' "$log" || fail "the log has no result line"
grep -q "==== VelmorSetup [0-9.]* started (.*, unattended)" "$log" || fail "the log has no start line"
[ "$(stat -c %a "$log")" = 644 ] || fail "the log is not readable by everyone ($(stat -c %a "$log"))"

start_service "$package"
# The demo CA is the only authority the system trusts in here.
cp "$work/service/certs/ca.pem" "$work/trust/velmor-demo-ca.pem"
openssl rehash "$work/trust" >/dev/null 2>&1 || c_rehash "$work/trust" >/dev/null
mount --bind "$work/trust" /etc/ssl/certs

# 3. Another installer holds the marker: 3, without a box or a window.
coproc HOLD { exec "$holder" hold; }
holder_pid=$HOLD_PID
read -r claimed <&"${HOLD[0]}"
[ "$claimed" = claimed ] || fail "the instance holder could not claim the marker"
run busy --silent
expect "already running" 3
exec {HOLD[1]}>&-
wait "$holder_pid" || true
holder_pid=

# 4. A folder that cannot be made (a file stands in its way): access (7).
touch "$work/pf/blocker"
run access --silent "--dir=$work/pf/blocker/Velmor"
expect "folder in the way" 7

# 5. A package that is no zip archive: integrity (5).
stop_service
head -c 100000 /dev/urandom >"$work/damaged.zip"
start_service "$work/damaged.zip"
run damaged --silent "--log=$work/logs/damaged.log"
expect "damaged package" 5
grep -q 'kind integrity' "$work/logs/damaged.log" || fail "the damaged package is not logged as integrity"
stop_service
start_service "$package"

# 6. The whole installation into a folder with spaces, given unquoted and
# last, and its own log file.
target="$work/pf/My Games/Velmor Cloud"
# shellcheck disable=SC2086
run install --silent "--log=$work/logs/setup.log" --dir=$work/pf/My Games/Velmor Cloud
expect "installation" 0
[ -f "$target/OrvaneClient.exe" ] || fail "no client in '$target' ($(ls -R "$work/pf" | head))"
grep -qF "\"path\"=\"$target/\"" "$user_key" || fail "install path not recorded ($(cat "$user_key"))"
grep -q '"DisplayVersion"="v' "$machine_key" || fail "no uninstall entry"
shortcut="$HOME/Desktop/Velmor云电脑.desktop"
[ -f "$shortcut" ] && [ ! -L "$shortcut" ] && [ -x "$shortcut" ] || fail "no desktop launcher ($(ls -l "$HOME/Desktop"))"
grep -qxF "TryExec=$target/OrvaneClient.exe" "$shortcut" || fail "desktop launcher: $(cat "$shortcut")"
[ -f /usr/local/share/applications/velmor-client.desktop ] || fail "no menu entry"
grep -q '"install"\|install' "$work/service/events.jsonl" || fail "no install event"
slog=$work/logs/setup.log
for line in 'step done: update information in' 'step done: download in .* s, [0-9]* bytes' \
            'download: 100%' 'step done: extraction in .* s, [0-9]* entries' 'result: installed in' \
            'registered: install path and uninstall entry'; do
  grep -q "$line" "$slog" || fail "the log has no line '$line'"
done
grep -q '^VelmorSetup: installed into ' "$work/install.out" || fail "no success line on stdout"
# Nothing but its own lines went to root's default log this time.
! grep -q 'result: installed' "$log" || fail "the run with /LOG= wrote to the default log"

# 7. The same again (an update of the recorded installation) appends to the log.
run again --silent "--log=$work/logs/setup.log"
expect "update" 0
[ "$(grep -c '^.* ==== VelmorSetup' "$slog")" -eq 2 ] || fail "the second run did not append"
echo "silent: all exit codes and the installation as expected"

#!/usr/bin/env bash
# End-to-end runs of the real VelmorSetup.exe under Wine and Xvfb, driven by
# clicks as a user would: install from the options screen, open the client
# (not started: elevated without a desktop shell), update while the client
# runs (from the options screen: Wine's folders are its user's), crash. The demo service, Xvfb and Wine run
# in network, mount and IPC namespaces of their own (the build's port is
# always free there). Needs root (for the namespaces); Wine itself runs as
# the unprivileged user nobody, in a fresh prefix.
#
#   e2e-wine.sh <VelmorSetup.exe> <Windows demo package> <port> <service dir> <sign key>
#               <velmor-crashinject.exe> [shots dir]
#
# <service dir> holds the demo CA compiled into the executable (certs/);
# <sign key> is the publisher key whose public half it was built with;
# velmor-crashinject.exe makes the running installer fault for real.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ -z "${VELMOR_E2E_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "FAIL: the Wine end-to-end runs need root (namespaces)" >&2; exit 1; }
  export VELMOR_E2E_INSIDE=1
  exec unshare --net --mount --ipc -- bash "$0" "$@"
fi

setup_built=$1 package=$2 port=$3 service_source=$4 sign_key=$5 crashinject=$6
# shellcheck source=../../tools/demo/installer-driver.sh
source "$root/tools/demo/installer-driver.sh"

work=$(mktemp -d /tmp/velmor-e2e-wine.XXXXXX)
chmod 755 "$work"
shots=${7:-$work/shots}
mkdir -p "$shots" "$work/service" "$work/prefix" "$work/bin" "$work/tmp"
chown 65534:65534 "$work/prefix" "$work/bin" "$work/tmp"
if [ ! -d /tmp/.X11-unix ]; then mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; fi
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
service_pid= client_pid=
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$work/tmp TMPDIR=$work/tmp
cleanup() {
  local status=$?
  for pid in ${DRIVER_SETUP_PID:-} $client_pid $service_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  "${as_nobody[@]}" "$wineserver" -k >/dev/null 2>&1 || true
  kill "${DRIVER_XVFB_PID:-}" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    for f in "$work"/*.log "$work"/service/*.log; do
      [ -f "$f" ] && { echo "--- $f"; tail -30 "$f"; }
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL (wine): $*" >&2; exit 1; }
wine_as_user() { "${as_nobody[@]}" env WINEPREFIX="$WINEPREFIX" HOME="$HOME" "$wine" "$@"; }
# A registry value as the exported .reg file writes it, unescaped: strings
# as they are, numbers as dword:XXXXXXXX. (reg query would print through
# the console code page, which loses the Chinese values.)
reg_value() {  # key value
  rm -f "$work/tmp/export.reg"
  wine_as_user reg export "$1" "Z:$work/tmp/export.reg" /y >/dev/null 2>&1 || return 0
  /usr/bin/python3 - "$work/tmp/export.reg" "$2" <<'PY'
import sys
text = open(sys.argv[1], "rb").read().decode("utf-16")
prefix = '"%s"=' % sys.argv[2]
for line in text.splitlines():
    if line.startswith(prefix):
        data = line[len(prefix):]
        if data.startswith('"') and data.endswith('"'):
            data = data[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        print(data)
        break
PY
}

ip link set lo up
cp -r "$service_source/certs" "$work/service/certs"
# The demo service of one package (started again for another).
start_service() {  # package
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -f "$work/service/ready.json"
  /usr/bin/python3 "$root/tools/demo/demo-service.py" --dir "$work/service" --port "$port" \
    --package "$1" --sign-key "$sign_key" --rate 3000000 >>"$work/service/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 200); do [ -s "$work/service/ready.json" ] && break; sleep 0.1; done
  [ -s "$work/service/ready.json" ] || fail "demo service did not start"
}
start_service "$package"
events=$work/service/events.jsonl

driver_start_xvfb "$work"
chmod 755 "$work" "$work/display" 2>/dev/null || true

# A fresh prefix; Chinese text in the window's font through a substitute.
wine_as_user wineboot --init >"$work/wineboot.log" 2>&1 || fail "wineboot"
for font in "Microsoft YaHei UI" "Microsoft YaHei" "SimSun" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI"; do
  wine_as_user reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v "$font" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
done
drive_c=$WINEPREFIX/drive_c
install_dir="$drive_c/Program Files/Velmor"
default_log="$drive_c/ProgramData/Velmor/VelmorSetup.log"
# A visible window of the installer by its title.
wine_window() {  # title seconds
  local w
  for _ in $(seq $(( $2 * 10 ))); do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    kill -0 "$DRIVER_SETUP_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
desktop=$(ls -d "$drive_c"/users/*/Desktop 2>/dev/null | grep -v Public | head -1)
[ -n "$desktop" ] || desktop="$drive_c/users/nobody/Desktop"
shortcut="$desktop/Velmor云电脑.lnk"
cp "$setup_built" "$work/bin/VelmorSetup.exe"
cp "$crashinject" "$work/crashinject.exe"
chown 65534:65534 "$work/bin/VelmorSetup.exe"

# Starts the installer from its folder (its working folder too, where a
# crash dump lands); sets DRIVER_SETUP_PID and DRIVER_WINDOW.
start_setup() {  # log
  (cd "$work/bin" && exec "${as_nobody[@]}" env WINEPREFIX="$WINEPREFIX" HOME="$HOME" \
     "$wine" VelmorSetup.exe) >"$work/$1" 2>&1 &
  DRIVER_SETUP_PID=$!
  local w=
  for _ in $(seq 600); do
    w=$(xdotool search --onlyvisible --class velmorsetup.exe 2>/dev/null | head -1 || true)
    [ -n "$w" ] && break
    kill -0 "$DRIVER_SETUP_PID" 2>/dev/null || fail "the installer ended at start ($(tail -5 "$work/$1"))"
    sleep 0.1
  done
  [ -n "$w" ] || fail "no installer window"
  DRIVER_WINDOW=$w
  sleep 2  # first paint under Wine
}
wait_for_completion() {  # marker seconds
  for _ in $(seq $(( $2 * 10 ))); do
    [ -f "$shortcut" ] && [ "$shortcut" -nt "$1" ] && { registered 30; return; }
    kill -0 "$DRIVER_SETUP_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# The registration follows the shortcut, the user's key last: waits until
# both keys hold their values (a slow Wine took more than 2 s).
registered() {  # seconds
  for _ in $(seq $(( $1 * 2 ))); do
    [ -n "$(reg_value 'HKCU\Software\Velmor' pchannl)" ] &&
      [ -n "$(reg_value 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Velmor' UninstallString)" ] &&
      { sleep 1; return 0; }
    sleep 0.5
  done
  return 1
}

check_installation() {  # expected event count
  /usr/bin/python3 - "$package" "$install_dir" <<'PY' || fail "installed files differ from the package"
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
PY
  [ -s "$install_dir/data/info.txt" ] || fail "no installation id"
  ls "$work/bin" | grep -v -e '^VelmorSetup.exe$' -e '^DumpFile' | grep -q . &&
    fail "package file left beside the installer: $(ls "$work/bin")"
  local hkcu='HKCU\Software\Velmor' hklm='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Velmor'
  [ "$(reg_value "$hkcu" path)" = 'C:\Program Files\Velmor\' ] || fail "path: $(reg_value "$hkcu" path)"
  [ "$(reg_value "$hkcu" pchannl)" = pc_vuda_kwrst_01 ] || fail "pchannl: $(reg_value "$hkcu" pchannl)"
  [ "$(reg_value "$hklm" DisplayIcon)" = 'C:\Program Files\Velmor\OrvaneClient.exe' ] ||
    fail "DisplayIcon: $(reg_value "$hklm" DisplayIcon)"
  [ "$(reg_value "$hklm" DisplayName)" = 'Velmor云电脑' ] || fail "DisplayName: $(reg_value "$hklm" DisplayName)"
  [ "$(reg_value "$hklm" NoModify)" = dword:00000001 ] || fail "NoModify: $(reg_value "$hklm" NoModify)"
  /usr/bin/python3 "$here/lnk-target.py" "$shortcut" >"$work/lnk.txt" || fail "unreadable shortcut"
  grep -qixF 'C:\Program Files\Velmor\OrvaneClient.exe' "$work/lnk.txt" ||
    fail "shortcut target: $(cat "$work/lnk.txt")"
  [ "$(wc -l <"$events")" -eq "$1" ] || fail "events: $(cat "$events" 2>/dev/null)"
  grep -q '\\"event\\": *\\"install\\"' "$events" || fail "no install event: $(cat "$events")"
}

# Browse opens the system's own folder dialog over the window (the Windows
# toolkit has no file dialog of its own); Escape closes it, and the panel
# is closed again. Windows titles it "选择安装路径"; Wine's folder picker
# keeps its own title, "Select Folder".
folder_dialog_title='(选择安装路径|Select Folder)'
check_folder_dialog() {
  local dialog WIDTH HEIGHT X Y SCREEN WINDOW
  driver_click "$DRIVER_CUSTOM"
  sleep 0.3
  driver_click "$DRIVER_BROWSE"
  dialog=$(wine_window "$folder_dialog_title" 30) || fail "Browse opened no folder dialog"
  for _ in $(seq 100); do
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    [ "$HEIGHT" -ge 200 ] && break
    sleep 0.1
  done
  [ "$HEIGHT" -ge 200 ] || fail "the folder dialog is only ${WIDTH}x${HEIGHT}"
  driver_shot "$shots/wine-1b-folder-dialog.png" "$dialog"
  xdotool key Escape
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$folder_dialog_title\$" >/dev/null 2>&1 || break
    sleep 0.1
  done
  xdotool search --onlyvisible --name "^$folder_dialog_title\$" >/dev/null 2>&1 &&
    fail "the folder dialog stayed open after Escape"
  driver_click "$DRIVER_CUSTOM"
}

close_from_completion() {
  driver_click "$DRIVER_CLOSE"
  driver_wait_exit 30 || true
  [ "$DRIVER_EXIT_CODE" = 0 ] || fail "exit code $DRIVER_EXIT_CODE after the close button"
}

# 1. First installation: options, agreement, "立即安装", completion, "立即打开".
start_setup setup-install.log
driver_shot "$shots/wine-1-options.png"
check_folder_dialog
touch "$work/marker"
driver_click "$DRIVER_AGREE"
driver_click "$DRIVER_INSTALL"
sleep 0.5
driver_shot "$shots/wine-2-installing.png"
wait_for_completion "$work/marker" 120 || fail "no completion ($(tail -3 "$work/setup-install.log"))"
driver_shot "$shots/wine-3-completed.png"
check_installation 1
# Wine runs the installer elevated and has no desktop shell window, whose
# token would start the client unelevated: the client is not started, and a
# box says so.
driver_click "$DRIVER_OPEN"
box=$(wine_window 提示 30) || fail "no box saying that the client is not started"
driver_shot "$shots/wine-3b-not-opened.png" "$box"
driver_answer_box "$box"
driver_wait_exit 30 || true
[ "$DRIVER_EXIT_CODE" = 0 ] || fail "exit code $DRIVER_EXIT_CODE after open-now"
[ -e "$install_dir/client-started.log" ] && fail "the client was started elevated"
echo "PASS (wine): install, open now (not started elevated)"

# 2. Update while the installed client runs.
(cd "$install_dir" && exec "${as_nobody[@]}" env WINEPREFIX="$WINEPREFIX" HOME="$HOME" \
   VELMOR_DEMO_CLIENT_SECONDS=300 "$wine" 'C:\Program Files\Velmor\OrvaneClient.exe') \
   >"$work/client.log" 2>&1 &
client_pid=$!
for _ in $(seq 100); do [ -s "$install_dir/client-started.log" ] && break; sleep 0.1; done
grep -q 'cwd C:\\Program Files\\Velmor args 0' "$install_dir/client-started.log" ||
  fail "the client did not start: $(cat "$install_dir/client-started.log" 2>/dev/null)"
# The next release: its client differs (bytes appended after the image,
# which Windows ignores), everything else is the same.
first_package=$package
package=$work/package-2.zip
/usr/bin/python3 - "$first_package" "$package" <<'PY' || fail "could not make the second package"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as old, zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as new:
    for info in old.infolist():
        data = old.read(info)
        if info.filename == "OrvaneClient.exe":
            data += b"\0velmor release 2\0"
        new.writestr(info, data)
PY
start_service "$package"
touch "$work/marker"
start_setup setup-update.log
# The recorded path is not used: every folder under Wine belongs to its one
# user, who is also the unelevated one (ui.options checks what the
# diagnostic output says). The options screen shows, at the same default
# folder.
driver_shot "$shots/wine-4-update-options.png"
driver_click "$DRIVER_AGREE"
driver_click "$DRIVER_INSTALL"
sleep 0.5
driver_shot "$shots/wine-4-updating.png"
wait_for_completion "$work/marker" 120 || fail "update did not complete ($(tail -3 "$work/setup-update.log"))"
driver_shot "$shots/wine-5-update-completed.png"
# The running client's file was moved aside to OrvaneClient.exe_old (it
# cannot be removed while it runs), the new one took its name; the files
# that did not change were left alone (check_installation: all of them the
# second package's).
cmp -s "$install_dir/OrvaneClient.exe_old" <(unzip -p "$first_package" OrvaneClient.exe) ||
  fail "the running client was not moved aside to OrvaneClient.exe_old"
kill -0 "$client_pid" 2>/dev/null || fail "the running client ended"
check_installation 2
close_from_completion
echo "PASS (wine): update with the client running"

# 3. A crash leaves a minidump in the working folder: a fault in a thread of
# the running installer that nothing handles.
start_setup setup-crash.log
driver_shot "$shots/wine-6-before-crash.png"
wine_as_user "Z:$work/crashinject.exe" VelmorSetup.exe >"$work/crashinject.log" 2>&1 ||
  fail "could not make the installer fault: $(cat "$work/crashinject.log")"
driver_wait_exit 60 || true
dump=$(ls "$work/bin"/DumpFile*.dmp 2>/dev/null | head -1 || true)
[ -n "$dump" ] || fail "no crash dump in the working folder ($(ls "$work/bin"))"
[ "$(head -c 4 "$dump")" = MDMP ] || fail "the dump does not start with MDMP"
echo "PASS (wine): crash dump $(basename "$dump")"

# 4. Unattended: bad arguments end with 2 and do nothing; /S installs into
# the folder /D= names (last, spaces and all, unquoted) without a window,
# logs to /LOG=, ends with 0. The window runs above logged to the default
# place, %ProgramData%\Velmor\VelmorSetup.log.
silent_run() {  # log arguments...
  local out=$1
  shift
  set +e
  (cd "$work/bin" && exec "${as_nobody[@]}" env WINEPREFIX="$WINEPREFIX" HOME="$HOME" \
     timeout 180 "$wine" VelmorSetup.exe "$@") >"$work/$out" 2>&1
  silent_code=$?
  set -e
}
silent_run silent-bad.log /S /Q
[ "$silent_code" -eq 2 ] || fail "bad arguments: exit $silent_code ($(tail -3 "$work/silent-bad.log"))"
xdotool search --onlyvisible --class velmorsetup.exe >/dev/null 2>&1 && fail "a window showed for bad arguments"
silent_log=$work/tmp/silent.log
silent_dir="$drive_c/Velmor Silent Test"
silent_run silent-install.log /S "/LOG=Z:$silent_log" '/D=C:\Velmor' Silent Test
[ "$silent_code" -eq 0 ] || fail "unattended installation: exit $silent_code ($(tail -5 "$work/silent-install.log"); $(tail -5 "$silent_log" 2>/dev/null))"
[ -f "$silent_dir/OrvaneClient.exe" ] || fail "unattended: no client in $silent_dir"
[ "$(reg_value 'HKCU\Software\Velmor' path)" = 'C:\Velmor Silent Test\' ] ||
  fail "unattended: path $(reg_value 'HKCU\Software\Velmor' path)"
for line in 'unattended installation' 'step done: download in .* bytes' 'step done: extraction in' \
            'result: installed in' 'registered: install path'; do
  grep -q "$line" "$silent_log" || fail "unattended: the log has no line '$line'"
done
[ -f "$default_log" ] || fail "no log at %ProgramData%\\Velmor\\VelmorSetup.log"
[ "$(grep -c 'result: installed in' "$default_log")" -ge 2 ] ||
  fail "the window runs were not logged: $(tail -5 "$default_log")"
grep -q '/Q' "$default_log" && fail "the run with bad arguments wrote to the log"
echo "PASS (wine): unattended installation, its exit codes and the logs"

#!/usr/bin/env bash
# VelmorSetup installs its crash hook before anything else: a SIGSEGV sent to
# the running installer leaves one minidump in its working directory and the
# installer dies of that signal.
# Usage: setup-crash.sh <VelmorSetup>
set -euo pipefail
setup=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && { kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/setup.log" >&2 || true; exit 1; }

mkdir "$work/cwd" "$work/home"
cd "$work/cwd"
# Own settings, so no stored install path starts an update.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=offscreen
ulimit -c 0
"$setup" >"$work/setup.log" 2>&1 &
pid=$!

# The hook is in place once the process catches SIGSEGV (bit 11 of SigCgt);
# then wait for the window to be up, so the fault hits a running installer.
caught=
for _ in $(seq 200); do
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  if [ -n "$mask" ] && (( (16#$mask >> 10) & 1 )); then caught=1; break; fi
  sleep 0.05
done
[ -n "$caught" ] || fail "the installer does not catch SIGSEGV"
# Let the window come up; the installer must not end meanwhile (watched,
# failing as soon as it does).
for _ in $(seq 20); do
  kill -0 "$pid" 2>/dev/null || fail "the installer ended on its own"
  sleep 0.05
done

kill -SEGV "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq $((128 + 11)) ] || fail "exit status $status, expected death by SIGSEGV (139)"

shopt -s nullglob
dumps=(DumpFile-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9].dmp)
[ "${#dumps[@]}" -eq 1 ] || fail "expected one dump, found: $(ls -A)"
[ "$(head -c 4 "${dumps[0]}")" = "MDMP" ] || fail "${dumps[0]} is no minidump"
echo "PASS"

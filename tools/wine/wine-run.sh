#!/usr/bin/env bash
# Runs one Windows program under wine64 in the prefix made by
# run-wine-tests.sh (VELMOR_WINEPREFIX); CTest of the cross build uses it as
# the emulator for every test executable. No display is needed.
#
# As root it drops to the unprivileged uid/gid 65534 (nobody): Wine maps the
# read-only attribute to Unix modes, which root ignores, whereas Windows
# refuses to overwrite a read-only file even for an administrator.
set -euo pipefail
: "${VELMOR_WINEPREFIX:?VELMOR_WINEPREFIX must name the Wine prefix (run-wine-tests.sh sets it)}"
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
run=()
if [ "$(id -u)" -eq 0 ]; then
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
unset DISPLAY WAYLAND_DISPLAY
# A Qt program without a console (as under Wine) sends its messages and its
# test results to the debugger's output; the tests need them on stderr.
export QT_FORCE_STDERR_LOGGING=${QT_FORCE_STDERR_LOGGING:-1}
# Wine keeps the QT_ variables of Linux from Windows programs; one named
# WINEQT_X reaches them as QT_X (QT_QPA_PLATFORM=offscreen for the suites).
while IFS= read -r name; do
  export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)
exec "${run[@]}" env HOME="$VELMOR_WINEPREFIX" WINEPREFIX="$VELMOR_WINEPREFIX" \
     WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
     "$wine" "$@"

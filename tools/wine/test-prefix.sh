# Sourced by the Wine test stages: a fresh Wine prefix for one run, its
# wineserver and services started once, and all of it removed on exit.
#
# The wineserver and the services it starts (explorer, plug and play, the
# service manager) outlive the program that started them and keep its
# standard output and error. Were the first test to start them, CTest would
# wait on that test's output until they end, and time it out. So they are
# started here, persistent for the run, with their output going to the log.
#
# Usage: velmor_wine_prefix_up <build dir for the log>  (sets and exports
# VELMOR_WINEPREFIX, installs an EXIT trap that removes the prefix).

velmor_wine_prefix_user=()
[ "$(id -u)" -ne 0 ] || velmor_wine_prefix_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)

velmor_wine_prefix_down() {
  local wineserver
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  "${velmor_wine_prefix_user[@]}" env WINEPREFIX="$VELMOR_WINEPREFIX" "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$VELMOR_WINEPREFIX"
}

velmor_wine_prefix_up() {
  local log=$1/wineboot.log wineserver here
  here=$(dirname "${BASH_SOURCE[0]}")
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  # A fresh prefix for every run: nothing from an earlier run or from the
  # user's own Wine setup leaks into the tests. wine-run.sh runs Wine as
  # nobody when we are root, and Wine wants the prefix to be that user's.
  VELMOR_WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velmor-wine-XXXXXX")
  export VELMOR_WINEPREFIX
  [ "$(id -u)" -ne 0 ] || chown 65534:65534 "$VELMOR_WINEPREFIX"
  trap velmor_wine_prefix_down EXIT
  echo "wine: making the prefix $VELMOR_WINEPREFIX"
  "${velmor_wine_prefix_user[@]}" env WINEPREFIX="$VELMOR_WINEPREFIX" HOME="$VELMOR_WINEPREFIX" \
    "$wineserver" --persistent >>"$log" 2>&1 </dev/null
  "$here/wine-run.sh" wineboot --init >>"$log" 2>&1 </dev/null || { cat "$log" >&2; exit 1; }
}

# Drives the real VelmorSetup under X as a user would: clicks, screenshots,
# waiting for its phases. Sourced by tools/run-demo.sh and the end-to-end
# tests. Needs Xvfb, xdotool and ImageMagick's import.
#
# Points inside the installer window in logical pixels (see its widget
# table); clicks multiply them by DRIVER_SCALE (the installer's
# QT_SCREEN_SCALE_FACTORS, default 1).
DRIVER_AGREE="36 388"      # the agreement check box
DRIVER_INSTALL="300 326"   # "立即安装"
DRIVER_OPEN="299 294"      # "立即打开" on the completion screen
DRIVER_CLOSE="575 25"      # the close button
DRIVER_CUSTOM="529 390"    # "自定义安装"
DRIVER_BROWSE="536 429"    # "浏览", once the custom panel is open

driver_die() { echo "installer-driver: $*" >&2; exit 1; }

# Starts a private Xvfb (display number chosen by Xvfb) and exports DISPLAY.
# 96 dpi is a screen at 100 %, as on Windows; DRIVER_SCREEN sets its size.
# -noreset: otherwise every last client that leaves (each xdotool call)
# resets the server, and a program connecting at that moment is refused.
driver_start_xvfb() {  # work-folder
  Xvfb -displayfd 3 -screen 0 "${DRIVER_SCREEN:-1024x768}x24" -dpi 96 -nolisten tcp -noreset 3>"$1/display" 2>"$1/xvfb.log" &
  DRIVER_XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || driver_die "Xvfb did not start: $(cat "$1/xvfb.log")"
  export DISPLAY=":$(cat "$1/display")"
}

# The first visible window of a process (optionally with a given title).
driver_window_of() {  # pid [title] [seconds]
  local tries=$(( ${3:-15} * 10 )) w name
  for _ in $(seq "$tries"); do
    for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
      if [ -z "${2:-}" ]; then echo "$w"; return 0; fi
      name=$(xdotool getwindowname "$w" 2>/dev/null || true)
      [ "$name" = "$2" ] && { echo "$w"; return 0; }
    done
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Starts the installer; sets DRIVER_SETUP_PID and DRIVER_WINDOW.
driver_start_setup() {  # executable log-file
  "$1" >"$2" 2>&1 &
  DRIVER_SETUP_PID=$!
  DRIVER_WINDOW=$(driver_window_of "$DRIVER_SETUP_PID") || driver_die "no installer window ($(tail -5 "$2"))"
  sleep 0.5  # first paint
}

driver_click() {  # "x y" inside the installer window (logical pixels)
  # shellcheck disable=SC2086
  xdotool mousemove --window "$DRIVER_WINDOW" $(driver_scaled $1) click 1
  sleep 0.3
}

# Logical pixels of the window to the screen's pixels.
driver_scaled() {  # x y
  awk -v s="${DRIVER_SCALE:-1}" -v x="$1" -v y="$2" 'BEGIN { printf "%d %d\n", x * s, y * s }'
}

# Moves the mouse out of the window, so that nothing shows its hover look.
driver_mouse_away() {
  local size
  size=$(xdotool getdisplaygeometry)
  # shellcheck disable=SC2086
  xdotool mousemove $(awk -v w="${size% *}" -v h="${size#* }" 'BEGIN { print w - 1, h - 1 }')
  sleep 0.2
}

# Saves a screenshot of a window (default: the installer's).
driver_shot() {  # file [window]
  local WIDTH HEIGHT X Y SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "${2:-$DRIVER_WINDOW}")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}

# Waits until a file is newer than a marker file.
driver_wait_newer() {  # file marker seconds
  for _ in $(seq $(( $3 * 10 ))); do
    [ "$1" -nt "$2" ] && return 0
    kill -0 "$DRIVER_SETUP_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits for the installer to end; sets DRIVER_EXIT_CODE ("timeout" when it
# did not end). Not in a subshell: only this shell can collect the code.
driver_wait_exit() {  # seconds
  DRIVER_EXIT_CODE=timeout
  for _ in $(seq $(( $1 * 10 ))); do
    kill -0 "$DRIVER_SETUP_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$DRIVER_SETUP_PID" 2>/dev/null && return 1
  DRIVER_EXIT_CODE=0
  wait "$DRIVER_SETUP_PID" || DRIVER_EXIT_CODE=$?
}

# Dismisses a message box of the installer with Escape: its escape button
# ("取消" on a failure box, whose default is "重试"; the only button of the
# others).
driver_answer_box() {  # window
  xdotool windowfocus --sync "$1"
  xdotool key Escape
}

# What an installation left: files, registry values, shortcut, menu entry,
# events.
driver_report() {  # install-dir user-key-file machine-key-file desktop events-file menu-entry
  echo "== installed files in $1"
  (cd "$1" && find . -type f -printf '  %P (%s bytes)\n' | sort)
  echo "== registry: $2"
  sed 's/^/  /' "$2" 2>/dev/null || echo "  (missing)"
  echo "== registry: $3"
  sed 's/^/  /' "$3" 2>/dev/null || echo "  (missing)"
  echo "== desktop shortcut"
  if [ -f "$4/Velmor云电脑.desktop" ]; then
    echo "  $4/Velmor云电脑.desktop:"
    sed 's/^/    /' "$4/Velmor云电脑.desktop"
  else
    echo "  (none: $4 has no shortcut)"
  fi
  echo "== menu entry: $6"
  sed 's/^/  /' "$6" 2>/dev/null || echo "  (missing)"
  echo "== events the service received"
  sed 's/^/  /' "$5" 2>/dev/null || echo "  (none)"
}

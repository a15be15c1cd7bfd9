# Shared by the end-to-end scripts: a private virtual display with a tray
# host, fresh configuration and runtime folders, and small helpers.
# Source it after setting WORK (a temporary folder the caller removes).

export XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits up to $2 seconds for a visible window whose name matches $1.
wait_window() {
  for _ in $(seq $(($2 * 10))); do
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 | grep . && return 0
    sleep 0.1
  done
  return 1
}

# Xvfb on a free display, and trayer as the tray host.
start_display() {
  exec 3>"$WORK/display"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
  for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  DISPLAY=:$(head -1 "$WORK/display")
  export DISPLAY
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0x303030 >/dev/null 2>&1 &
  sleep 0.5
}

# Sets ICON_X and ICON_Y to the middle of the program's tray icon.
find_tray_icon() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --class trayer | tail -1)")"
  [ "$WIDTH" -ge 16 ] || fail "no icon in the tray (tray width $WIDTH)"
  ICON_X=$((X + WIDTH - 12)) ICON_Y=$((Y + HEIGHT / 2))
}

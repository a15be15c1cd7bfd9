# shellcheck shell=bash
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

# Waits up to $2 seconds until no visible window's name matches $1.
wait_window_gone() {
  for _ in $(seq $(($2 * 10))); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# Runs the command after $1 every tenth of a second for up to $1 seconds
# until it succeeds.
wait_until() {
  local secs=$1
  shift
  for _ in $(seq $((secs * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Xvfb on a free display, and trayer as the tray host. The display does not
# reset when its last client leaves: the checks below connect and leave
# again and again, and a client that connects during a reset (a tray host
# starting slowly on a loaded machine) is refused: "cannot open display".
start_display() {
  exec 3>"$WORK/display"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
  local xvfb=$!
  for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  DISPLAY=:$(head -1 "$WORK/display")
  export DISPLAY
  # The tray host: started once more if it has not shown up after five
  # seconds; what it said goes into the failure message. Without a session
  # bus, GTK's accessibility bridge can hold its start for seconds.
  local tray
  for _ in 1 2; do
    NO_AT_BRIDGE=1 trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
      --transparent false --tint 0x303030 >"$WORK/trayer.log" 2>&1 &
    tray=$!
    wait_until 5 xdotool search --class trayer >/dev/null 2>&1 && return 0
    kill "$tray" 2>/dev/null || true
  done
  # What the display looked like, for a failure that does not come again.
  local xstate="Xvfb (pid $xvfb) gone"
  kill -0 "$xvfb" 2>/dev/null && xstate="Xvfb (pid $xvfb) running"
  fail "no tray host on display $DISPLAY: $(cat "$WORK/trayer.log" "$WORK/xvfb.log"); $xstate;" \
    "display file: '$(cat "$WORK/display")'; sockets: $(ls -l /tmp/.X11-unix 2>&1 | tr '\n' ' ')"
}

# The program's visible windows as "id width height", one a line.
program_windows() {
  # shellcheck disable=SC2034  # set by the eval, some unused
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  for id in $(xdotool search --onlyvisible --classname kestrelon 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    echo "$id $WIDTH $HEIGHT"
  done
}

# Sets ICON_X and ICON_Y to the middle of the program's tray icon, once it
# is docked (up to ten seconds: a loaded machine starts slowly).
find_tray_icon() {
  # shellcheck disable=SC2034  # set by the eval, some unused
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  for _ in $(seq 100); do
    # The icon is the program's small window inside the tray host.
    id=$(program_windows | awk '$2 <= 64 && $3 <= 64 { print $1; exit }')
    if [ -n "$id" ]; then
      eval "$(xdotool getwindowgeometry --shell "$id")"
      ICON_X=$((X + WIDTH / 2)) ICON_Y=$((Y + HEIGHT / 2))
      return 0
    fi
    sleep 0.1
  done
  fail "no icon in the tray"
}

# Whether a large window of the program is visible that was not among the
# ids in $1 (the menu, just opened).
new_program_window() {
  program_windows | awk '$3 > 64 { print $1 }' | grep -qvxF -e "$1"
}

# Clicks the tray icon and waits for the menu; clicks again if it has not
# come after three seconds.
open_tray_menu() {
  local before
  before=$(program_windows | awk '{ print $1 }')
  for _ in 1 2; do
    xdotool mousemove "$ICON_X" "$ICON_Y" click 1
    wait_until 3 new_program_window "$before" && return 0
  done
  fail "the tray menu did not open"
}

# A window manager (openbox) on the display, so that windows get frames and
# title bars as on a desktop; waits until it has taken the screen.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
start_window_manager() {
  openbox >"$WORK/openbox.log" 2>&1 &
  wait_until 10 wm_running || fail "no window manager: $(cat "$WORK/openbox.log")"
}

# Sets FX, FY, FW, FH to the outer rectangle (with the window manager's
# frame) of window $1.
# shellcheck disable=SC2034  # FX FY FW FH are for the caller
frame_of() {
  local X Y WIDTH HEIGHT SCREEN WINDOW l r t b
  eval "$(xdotool getwindowgeometry --shell "$1")"
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  FX=$((X - ${l:-0})) FY=$((Y - ${t:-0})) FW=$((WIDTH + ${l:-0} + ${r:-0})) FH=$((HEIGHT + ${t:-0} + ${b:-0}))
}

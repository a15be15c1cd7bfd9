#!/usr/bin/env bash
# The real program under a virtual display with a real tray host: first
# start (splash, first-run question), the tray menu, Info, Exit.
# Usage: tray_e2e.sh <bin dir>
set -euo pipefail
BIN=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

fail() { echo "FAIL: $*" >&2; [ -f "$WORK/shot.png" ] || import -display "$DISPLAY" -window root "$WORK/shot.png" 2>/dev/null || true; exit 1; }
# Waits up to $2 seconds for a visible window whose name matches $1.
wait_window() {
  for _ in $(seq $(( $2 * 10 ))); do
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 | grep . && return 0
    sleep 0.1
  done
  return 1
}

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$WORK/display")
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  --transparent false --tint 0x303030 >/dev/null 2>&1 &
sleep 0.5

# Program time ten times faster: the eleven-second splash takes about one.
KESTRELON_TIME_SCALE=10 "$BIN/kestrelon" >"$WORK/out.log" 2>&1 &
PROGRAM=$!

wait_window '^Kestrelon$' 5 >/dev/null || fail "no splash"
wait_window '^First run$' 10 >/dev/null || fail "no first-run question"
xdotool key alt+n  # No: do not configure now
sleep 0.5
[ "$("$BIN/kesreg" get '\Software\Norvale\Kestrelon' FirstRun)" = "0" ] || fail "FirstRun not written"

# The icon sits in the tray host; a plain click opens the menu.
TRAY=$(xdotool search --onlyvisible --class trayer | tail -1)
eval "$(xdotool getwindowgeometry --shell "$TRAY")"
ICON_X=$((X + WIDTH - 12)) ICON_Y=$((Y + HEIGHT / 2))
[ "$WIDTH" -ge 16 ] || fail "no icon in the tray (tray width $WIDTH)"
xdotool mousemove "$ICON_X" "$ICON_Y" click 1
sleep 0.7
xdotool key i  # &Info...
wait_window '^Info zu Kestrelon$' 5 >/dev/null || fail "Info did not open the about box"
xdotool key Return  # &Cool!
sleep 0.5
xdotool search --onlyvisible --name '^Info zu Kestrelon$' >/dev/null 2>&1 && fail "about box still open"

xdotool mousemove "$ICON_X" "$ICON_Y" click 1
sleep 0.7
xdotool key x  # E&xit
for _ in $(seq 50); do kill -0 "$PROGRAM" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PROGRAM" 2>/dev/null && fail "Exit did not end the program"
wait "$PROGRAM" || fail "the program ended with an error"
echo "PASS: splash, first-run question, FirstRun=0, tray menu, about box, exit"

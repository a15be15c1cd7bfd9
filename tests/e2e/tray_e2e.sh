#!/usr/bin/env bash
# The real program under a virtual display with a real tray host: first
# start (splash, first-run question), the tray menu, Info, Exit.
# Usage: tray_e2e.sh <bin dir>
set -euo pipefail
BIN=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
# shellcheck source=display.sh
. "$(dirname "$0")/display.sh"
start_display

# Program time ten times faster: the eleven-second splash takes about one.
KESTRELON_TIME_SCALE=10 "$BIN/kestrelon" >"$WORK/out.log" 2>&1 &
PROGRAM=$!

wait_window '^Kestrelon$' 5 >/dev/null || fail "no splash"
wait_window '^First run$' 10 >/dev/null || fail "no first-run question"
xdotool key alt+n  # No: do not configure now
first_run_written() {
  [ "$("$BIN/kesreg" get '\Software\Norvale\Kestrelon' FirstRun 2>/dev/null)" = "0" ]
}
wait_until 5 first_run_written || fail "FirstRun not written"

# The icon sits in the tray host; a plain click opens the menu.
find_tray_icon
open_tray_menu
xdotool key i  # &Info...
wait_window '^Info zu Kestrelon$' 5 >/dev/null || fail "Info did not open the about box"
xdotool key Return  # &Cool!
wait_window_gone '^Info zu Kestrelon$' 5 || fail "about box still open"

open_tray_menu
xdotool key x  # E&xit
for _ in $(seq 50); do kill -0 "$PROGRAM" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PROGRAM" 2>/dev/null && fail "Exit did not end the program"
wait "$PROGRAM" || fail "the program ended with an error"
echo "PASS: splash, first-run question, FirstRun=0, tray menu, about box, exit"

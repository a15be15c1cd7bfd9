#!/usr/bin/env bash
# The real program under a window manager and a tray host: a double click on
# the icon shows the menu (and dials nothing); the menu follows changes the
# phonebook tool makes while the program runs, and the renamed entry dials;
# the icon carries the on-line mark while the connection stands.
# Usage: tray_clicks_e2e.sh <bin dir> [folder for screenshots]
set -euo pipefail
BIN=$(cd "$1" && pwd)
SHOTS=${2:-}
WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
# shellcheck source=display.sh
. "$(dirname "$0")/display.sh"

KEY='\Software\Norvale\Kestrelon'
"$BIN/kesreg" set "$KEY" FirstRun dword 0
"$BIN/kesreg" set "$KEY\\Settings" Tutorial dword 0

start_display
openbox >"$WORK/openbox.log" 2>&1 &
wait_until 5 xdotool search --class openbox >/dev/null 2>&1 || true

shot() {
  [ -n "$SHOTS" ] && import -window root "$SHOTS/$1.png"
  return 0
}

# Pixels of the on-line mark's green in the tray icon's window.
mark_pixels() {
  # shellcheck disable=SC2034  # set by the eval, some unused
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$ICON_ID")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" txt:- 2>/dev/null |
    sed -n 's/.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p' |
    awk '$2 > 140 && $1 < 90 && $3 < 110 { n++ } END { print n + 0 }'
}

# The height of the visible menu of the program (its only tall window).
menu_height() {
  program_windows | awk '$3 > 64 { print $3; exit }'
}

# Program time five times faster: a dial takes about two seconds.
KESTRELON_TIME_SCALE=5 "$BIN/kestrelon" >"$WORK/out.log" 2>&1 &
PROGRAM=$!
find_tray_icon
ICON_ID=$(program_windows | awk '$2 <= 64 && $3 <= 64 { print $1; exit }')
[ "$(mark_pixels)" -eq 0 ] || fail "the on-line mark shows off line"
shot i9tray-icon-offline

# A double click off line: the menu opens and stays open; nothing is dialled
# (the menu opens over the icon, where the second press used to choose the
# first entry).
before=$(program_windows | awk '{ print $1 }')
xdotool mousemove "$ICON_X" "$ICON_Y" click --repeat 2 --delay 80 1
wait_until 3 new_program_window "$before" || fail "a double click showed no menu"
sleep 1
new_program_window "$before" || fail "the menu closed again"
xdotool search --onlyvisible --name '^Connect to' >/dev/null 2>&1 && fail "a double click dialled"
full=$(menu_height)
shot i9tray-double-click-menu
xdotool key Escape
wait_until 3 sh -c "! xdotool search --onlyvisible --classname kestrelon 2>/dev/null | grep -qvxF '$ICON_ID'" ||
  fail "Escape did not close the menu"

# The phonebook tool, another process, renames the first entry and deletes
# the third.
"$BIN/kesphonebook" >"$WORK/phonebook.log" 2>&1 &
wait_window '^Dial-Up Networking$' 10 >/dev/null || fail "no phonebook tool"
sleep 0.5
xdotool key F2
wait_window '^Rename Entry$' 5 >/dev/null || fail "no rename dialog"
xdotool key ctrl+a type 'Dial me'
xdotool key Return
wait_window_gone '^Rename Entry$' 5 || fail "rename dialog still open"
xdotool key Down Down Delete
wait_until 5 sh -c "xdotool search --onlyvisible --name '^Dial-Up Networking$' | wc -l | grep -qx 2" ||
  fail "no question before deleting"
xdotool key alt+y
wait_until 5 sh -c "! grep -q '^\[Demo: busy once\]' '$XDG_CONFIG_HOME/kestrelon/phonebook.ini'" ||
  fail "the phonebook tool did not delete the entry"

# Without a restart the menu shows the two entries left, the renamed one
# first, and it dials.
open_tray_menu
sleep 0.5
shot i9tray-menu-after-phonebook-change
[ "$(menu_height)" -lt "$full" ] || fail "the menu still has the deleted entry"
xdotool key Down Return
wait_window "^Connect to 'Dial me'\$" 5 >/dev/null || fail "the renamed entry did not dial"
wait_window_gone '^Connect to' 30 || fail "the progress window stayed open ($(cat "$WORK/out.log"))"
marked() { [ "$(mark_pixels)" -gt 10 ]; }
wait_until 5 marked || fail "no on-line mark while the connection stands"
shot i9tray-icon-online
kill -0 "$PROGRAM" || fail "the program ended"
echo "PASS: double click shows the menu, the menu follows the phonebook tool, the renamed entry dials, on-line mark"

#!/usr/bin/env bash
# The real program under a window manager: the MultiDial offer (and the
# progress window before it) open on the screen, in the middle, and keep
# the size the user left, however the offer is closed, over several offers.
# Usage: windows_e2e.sh <bin dir> [language offset, 1000 or 0]
set -euo pipefail
BIN=$(cd "$1" && pwd)
LANGUAGE=${2:-1000}
WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
# shellcheck source=display.sh
. "$(dirname "$0")/display.sh"

KEY='\Software\Norvale\Kestrelon'
"$BIN/kesreg" set "$KEY" FirstRun dword 0
"$BIN/kesreg" set "$KEY\\Settings" Language dword "$LANGUAGE"
"$BIN/kesreg" set "$KEY\\Settings" Tutorial dword 0
# No redial: the always-busy entry is offered MultiDial at once.
"$BIN/kesreg" set "$KEY\\Settings" retBusy dword 0
"$BIN/kesreg" set "$KEY\\Settings" MultiDial dword 1

start_display
start_window_manager

KESTRELON_TIME_SCALE=5 "$BIN/kestrelon" >"$WORK/out.log" 2>&1 &
find_tray_icon
if [ "$LANGUAGE" = 0 ]; then ADVICE=Ratschlag; else ADVICE=Advice; fi
CANCEL=alt+n  # "&Neeiiin!" / "&Nooo!"
stored() { echo "$("$BIN/kesreg" get "$KEY\\Dialogs\\$1" Width)x$("$BIN/kesreg" get "$KEY\\Dialogs\\$1" Height)"; }

# Fails unless window $1 lies whole on the 800x600 screen, about its middle.
on_screen() {
  frame_of "$1"
  if [ "$FX" -lt 0 ] || [ "$FY" -lt 0 ] || [ $((FX + FW)) -gt 800 ] || [ $((FY + FH)) -gt 600 ]; then
    fail "$2 off the screen: ${FW}x${FH} at $FX,$FY"
  fi
  local dx=$((FX + FW / 2 - 400)) dy=$((FY + FH / 2 - 300))
  if [ "${dx#-}" -gt 20 ] || [ "${dy#-}" -gt 20 ]; then fail "$2 not in the middle: ${FW}x${FH} at $FX,$FY"; fi
}

previous=""
for round in 1 2 3 4 5; do
  open_tray_menu
  xdotool key Down Down Return  # the second entry, "Demo: always busy"
  progress=$(wait_window "'Demo: always busy'" 10) || fail "no progress window"
  on_screen "$progress" "the progress window"
  # The offer's hint comes first, every time.
  hint=$(wait_window "^$ADVICE\$" 20) || fail "no hint before the offer (round $round)"
  xdotool windowactivate --sync "$hint" key Return
  offer=$(wait_window '^Multidial$' 10) || fail "no MultiDial offer (round $round)"
  on_screen "$offer" "the MultiDial offer (round $round)"
  frame_of "$offer"
  shown="${FW}x${FH}"
  [ -z "$previous" ] || [ "$shown" = "$previous" ] || fail "offer $round opened at $shown, left at $previous"
  case $round in
    1 | 4) xdotool windowactivate --sync "$offer" key Escape ;;
    2) xdotool windowactivate --sync "$offer" key "$CANCEL" ;;  # the cancel button
    3)  # the user makes it larger, then closes it
      xdotool windowsize --sync "$offer" 500 350 || true
      frame_of "$offer"
      shown="${FW}x${FH}"
      xdotool windowactivate --sync "$offer" key Escape ;;
    5) xdotool windowactivate --sync "$offer" key Escape ;;
  esac
  wait_window_gone '^Multidial$' 10 || fail "the offer did not close (round $round)"
  [ "$(stored MultiForm)" = "$shown" ] || fail "round $round: left at $shown, stored $(stored MultiForm)"
  previous=$shown
  # The progress window keeps its size from start to start.
  if [ "$round" = 1 ]; then connect=$(stored ConnectForm); fi
  [ "$(stored ConnectForm)" = "$connect" ] || fail "the progress window went from $connect to $(stored ConnectForm)"
done
echo "PASS: progress window and MultiDial offer on screen and in the middle; sizes kept ($previous, $connect)"

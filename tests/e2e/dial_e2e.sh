#!/usr/bin/env bash
# The real program under a virtual display with a tray host dials the
# "busy once" demonstration entry from its tray menu with the default
# retries: it redials, connects and starts the entry's post-connect program.
# Usage: dial_e2e.sh <bin dir>
set -euo pipefail
BIN=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
# shellcheck source=display.sh
. "$(dirname "$0")/display.sh"

ENTRY='Demo: busy once'
KEY='\Software\Norvale\Kestrelon'
"$BIN/kesreg" set "$KEY" FirstRun dword 0
"$BIN/kesreg" set "$KEY\\Settings" Tutorial dword 0
# The entry's program: a script that leaves a mark.
cat >"$WORK/after-connect" <<SCRIPT
#!/bin/sh
echo "started \$*" > "$WORK/marker"
SCRIPT
chmod +x "$WORK/after-connect"
"$BIN/kesreg" set "$KEY\\Connections\\$ENTRY\\Programs" "$WORK/after-connect --online" sz ok

start_display

# Program time five times faster: a dial takes about two seconds.
KESTRELON_TIME_SCALE=5 "$BIN/kestrelon" >"$WORK/out.log" 2>&1 &
PROGRAM=$!
find_tray_icon
open_tray_menu
# The entries come first, in phonebook order; the busy-once one is third.
xdotool key Down Down Down Return
wait_window "^Connect to '$ENTRY'\$" 5 >/dev/null || fail "no progress window"
for _ in $(seq 300); do [ -f "$WORK/marker" ] && break; sleep 0.1; done
[ -f "$WORK/marker" ] || fail "the post-connect program did not run ($(cat "$WORK/out.log"))"
grep -q 'started --online' "$WORK/marker" || fail "the program got the wrong arguments"
xdotool search --onlyvisible --name "^Connect to" >/dev/null 2>&1 && fail "progress window still open"
kill -0 "$PROGRAM" || fail "the program ended"
echo "PASS: dialled '$ENTRY' from the tray menu, redialled, connected, started its program"

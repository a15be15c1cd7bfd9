#!/usr/bin/env bash
# Installs, builds and starts Kestrelon. With a desktop (DISPLAY or
# WAYLAND_DISPLAY set) the icon appears in its notification area; without one
# the program gets a virtual screen with a tray of its own.
#
#   KES_DISPLAY   virtual display to use when there is no desktop (default :77)
#   any argument is passed on to the program
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root_dir/scripts/setup.sh"

build_dir=${KES_BUILD_DIR:-$root_dir/build}
program=$build_dir/bin/kestrelon

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$program" "$@"
fi

# shellcheck source-path=SCRIPTDIR source=virtual-display.sh
. "$(dirname "${BASH_SOURCE[0]}")/virtual-display.sh"
start_virtual_display :77 0.5
start_virtual_window_manager

cat <<EOT
Kestrelon runs on the virtual display $DISPLAY (1024x768) with a window
manager (openbox); its icon sits in the tray at the top right. From another
terminal:
  screenshot:          DISPLAY=$DISPLAY import -window root shot.png
  find the icon:       DISPLAY=$DISPLAY xdotool search --class kestrelon
  left-click the icon: DISPLAY=$DISPLAY xdotool mousemove 1012 16 click 1
  open its menu:       DISPLAY=$DISPLAY xdotool mousemove 1012 16 click 3
Stop with Ctrl+C or the menu's Exit item.
EOT

status=0
"$program" "$@" || status=$?
exit "$status"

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

pids=()
runtime_dir=
# shellcheck disable=SC2317  # runs from the EXIT trap
cleanup() {
  local i
  # The tray host first, the display it lives on last.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  [[ -n $runtime_dir ]] && rm -rf "$runtime_dir"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Take the first display number from KES_DISPLAY on that nobody holds.
display_num=${KES_DISPLAY:-:77}
display_num=${display_num#:}
while [[ -e /tmp/.X11-unix/X$display_num || -e /tmp/.X$display_num-lock ]]; do
  display_num=$((display_num + 1))
done
export DISPLAY=:$display_num

Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -e /tmp/.X11-unix/X$display_num ]] && break
  sleep 0.05
done
[[ -e /tmp/.X11-unix/X$display_num ]] || { echo "Xvfb did not start on $DISPLAY" >&2; exit 1; }

trayer --edge top --align right --widthtype request --height 32 \
  --transparent false --tint 0x303030 --SetDockType true >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/kes-runtime.XXXXXX")
chmod 700 "$runtime_dir"
export XDG_RUNTIME_DIR=$runtime_dir

cat <<EOT
Kestrelon runs on the virtual display $DISPLAY (1024x768); its icon sits in
the tray at the top right. From another terminal:
  screenshot:          DISPLAY=$DISPLAY import -window root shot.png
  find the icon:       DISPLAY=$DISPLAY xdotool search --class kestrelon
  left-click the icon: DISPLAY=$DISPLAY xdotool mousemove 1012 16 click 1
  open its menu:       DISPLAY=$DISPLAY xdotool mousemove 1012 16 click 3
Stop with Ctrl+C or the menu's Exit item.
EOT

status=0
"$program" "$@" || status=$?
exit "$status"

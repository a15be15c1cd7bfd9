# shellcheck shell=bash
# Sourced by scripts that need a screen without a desktop: a virtual display
# (Xvfb) with a tray host (trayer) and a private runtime folder, all removed
# again when the script exits.
#
#   start_virtual_display <first display number> [settle seconds]
#   start_virtual_window_manager   (after it: openbox, so that windows have
#                                   title bars and can be moved and closed)
#
# Takes the first display number from there that nobody holds (KES_DISPLAY
# overrides it) and exports DISPLAY and XDG_RUNTIME_DIR.

virtual_display_pids=()
virtual_display_runtime=
# shellcheck disable=SC2317  # runs from the EXIT trap
stop_virtual_display() {
  local i
  # The tray host first, the display it lives on last.
  for ((i = ${#virtual_display_pids[@]} - 1; i >= 0; i--)); do
    kill "${virtual_display_pids[i]}" 2>/dev/null || true
    wait "${virtual_display_pids[i]}" 2>/dev/null || true
  done
  [[ -n $virtual_display_runtime ]] && rm -rf "$virtual_display_runtime"
  return 0
}

start_virtual_display() {
  local display_num=${KES_DISPLAY:-$1} settle=${2:-0.5}
  trap stop_virtual_display EXIT
  trap 'exit 130' INT TERM

  display_num=${display_num#:}
  while [[ -e /tmp/.X11-unix/X$display_num || -e /tmp/.X$display_num-lock ]]; do
    display_num=$((display_num + 1))
  done
  export DISPLAY=:$display_num
  unset WAYLAND_DISPLAY

  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  virtual_display_pids+=($!)
  for _ in $(seq 100); do
    [[ -e /tmp/.X11-unix/X$display_num ]] && break
    sleep 0.05
  done
  [[ -e /tmp/.X11-unix/X$display_num ]] || { echo "Xvfb did not start on $DISPLAY" >&2; exit 1; }

  trayer --edge top --align right --widthtype request --height 32 \
    --transparent false --tint 0x303030 --SetDockType true >/dev/null 2>&1 &
  virtual_display_pids+=($!)
  sleep "$settle"

  virtual_display_runtime=$(mktemp -d "${TMPDIR:-/tmp}/kes-runtime.XXXXXX")
  chmod 700 "$virtual_display_runtime"
  export XDG_RUNTIME_DIR=$virtual_display_runtime
}

# A window manager on the virtual display: without one, windows have no
# title bar, cannot be moved, and their close buttons (which the program's
# hints speak of) are not there. Waits until it has taken the screen.
start_virtual_window_manager() {
  command -v openbox >/dev/null || { echo "openbox missing: windows get no frames" >&2; return 0; }
  openbox >/dev/null 2>&1 &
  virtual_display_pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  echo "openbox did not take the screen on $DISPLAY" >&2
}

#!/usr/bin/env bash
# Start-up benchmark: Kestrelon against a minimal Qt tray program, both on a
# virtual display with a real tray. See bench/README.md.
#
#   bench/startup.sh [runs]        (default 15)
#   KES_BUILD_DIR                  build folder of the program (default build/)
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-15}
build_dir=${KES_BUILD_DIR:-$root_dir/build}

"$root_dir/scripts/setup.sh"

# The floor gets the program's build type and compiler flags.
cache=$build_dir/CMakeCache.txt
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
build_type=$(cache_value CMAKE_BUILD_TYPE)
cxx_flags=$(cache_value CMAKE_CXX_FLAGS)
floor_dir=$build_dir/bench-floor
echo "==> building the floor program ($build_type)"
cmake -S "$root_dir/bench/floor" -B "$floor_dir" -DCMAKE_BUILD_TYPE="$build_type" \
  -DCMAKE_CXX_FLAGS="$cxx_flags" >/dev/null
cmake --build "$floor_dir" -j"$(nproc)" >/dev/null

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

display_num=${KES_DISPLAY:-:78}
display_num=${display_num#:}
while [[ -e /tmp/.X11-unix/X$display_num || -e /tmp/.X$display_num-lock ]]; do
  display_num=$((display_num + 1))
done
export DISPLAY=:$display_num
unset WAYLAND_DISPLAY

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
sleep 1

runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/kes-runtime.XXXXXX")
chmod 700 "$runtime_dir"
export XDG_RUNTIME_DIR=$runtime_dir

echo "==> $runs runs each on $DISPLAY"
python3 "$root_dir/bench/startup.py" --runs "$runs" \
  --program "$build_dir/bin/kestrelon" --kesreg "$build_dir/bin/kesreg" \
  --floor "$floor_dir/kes_floor"

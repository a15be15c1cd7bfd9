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

# shellcheck source-path=SCRIPTDIR source=../scripts/virtual-display.sh
. "$root_dir/scripts/virtual-display.sh"
start_virtual_display :78 1

echo "==> $runs runs each on $DISPLAY"
python3 "$root_dir/bench/startup.py" --runs "$runs" \
  --program "$build_dir/bin/kestrelon" --kesreg "$build_dir/bin/kesreg" \
  --floor "$floor_dir/kes_floor"

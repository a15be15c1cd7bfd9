#!/usr/bin/env bash
# Echo probe benchmark: one probe of the program against `ping -c 1`, in the
# same run. See bench/README.md.
#
#   bench/icmp_probe.sh [runs]     (default 50)
#   KES_BUILD_DIR                  build folder whose build type and flags the
#                                  probe takes (default build/); the probe is
#                                  built into its bench-icmp/
#   KES_BUILD_TYPE                 build type instead of that folder's (without
#                                  either: RelWithDebInfo, as scripts/setup.sh)
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-50}
build_dir=${KES_BUILD_DIR:-$root_dir/build}

command -v ping >/dev/null || {
  echo "ping is missing: apt-get install iputils-ping" >&2
  exit 1
}

build_type=
cxx_flags=
cache=$build_dir/CMakeCache.txt
if [[ -f $cache ]]; then
  cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
  build_type=$(cache_value CMAKE_BUILD_TYPE)
  cxx_flags=$(cache_value CMAKE_CXX_FLAGS)
fi
build_type=${KES_BUILD_TYPE:-${build_type:-RelWithDebInfo}}
probe_dir=$build_dir/bench-icmp
echo "==> building the probe program ($build_type)"
cmake -S "$root_dir/bench/icmp_probe" -B "$probe_dir" -DCMAKE_BUILD_TYPE="$build_type" \
  -DCMAKE_CXX_FLAGS="$cxx_flags" >/dev/null
cmake --build "$probe_dir" -j"$(nproc)" >/dev/null

compare=(python3 "$root_dir/bench/icmp_probe/compare.py" --runs "$runs"
  --probe "$probe_dir/kes_icmp_probe" --ping "$(command -v ping)")

# In a network namespace of its own nothing can leave the machine, and the
# unprivileged datagram socket can be allowed there without touching the
# machine's setting. Where that is not possible, the machine's loopback.
if unshare -n true 2>/dev/null; then
  echo "==> $runs runs each, in a private network namespace"
  unshare -n bash -c '
    set -e
    ip link set lo up
    echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range
    exec "$@"' compare "${compare[@]}"
else
  echo "==> $runs runs each, on this machine's loopback"
  "${compare[@]}"
fi

#!/usr/bin/env bash
# One keep-alive HTTP probe (HEAD, then GET of a 1 MB body, from a loopback
# server) next to curl doing the same two requests: times side by side in
# one run, and system calls per probe. See bench/README.md.
#
#   bench/http_probe.sh [repetitions]   (default 10)
#   KES_BUILD_DIR   build folder; the benchmark lands in its bench-http-probe/
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
reps=${1:-10}
build_dir=${KES_BUILD_DIR:-$root_dir/build}/bench-http-probe

missing=()
for tool in cmake curl strace python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[[ -f /usr/include/benchmark/benchmark.h ]] || missing+=(libbenchmark-dev)
if ((${#missing[@]} > 0)); then
  echo "http_probe.sh needs: ${missing[*]} (Debian packages: libbenchmark-dev curl strace)" >&2
  exit 1
fi

echo "==> building $build_dir"
cmake -S "$root_dir/bench/http_probe" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)" >/dev/null
probe=$build_dir/http_probe
work=$(mktemp -d "${TMPDIR:-/tmp}/kes-http-bench.XXXXXX")
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "==> timing ($reps repetitions each)"
"$probe" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/times.json" --benchmark_out_format=json

# System calls: n probes in one process minus one probe, over n - 1, so
# that the start of the process (loading libraries) drops out.
"$probe" serve >"$work/port" &
server=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/file"
count_calls() {  # out-file command...
  local out=$1
  shift
  strace -f -c -o "$out" "$@" >/dev/null
  # % time, seconds, usecs/call, calls, [errors,] "total"
  awk '$NF == "total" { print $4 }' "$out"
}
mapfile -t curl1 < <("$probe" curl-args "$url" 1)
mapfile -t curl11 < <("$probe" curl-args "$url" 11)
k1=$(count_calls "$work/k1" "$probe" probe "$url" 1)
k11=$(count_calls "$work/k11" "$probe" probe "$url" 11)
c1=$(count_calls "$work/c1" "${curl1[@]}")
c11=$(count_calls "$work/c11" "${curl11[@]}")

python3 - "$work/times.json" "$k1" "$k11" "$c1" "$c11" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
med = {r["run_name"].split("/")[0]: r for r in runs if r.get("aggregate_name") == "median"}
us = lambda name: med[name]["real_time"]
probe, probe_proc, curl = us("BM_KestrelonProbe"), us("BM_KestrelonProbeProcess"), us("BM_CurlProbe")
transfer = med["BM_CurlProbe"]["transfer_us"]
k1, k11, c1, c11 = map(int, sys.argv[2:6])
print()
print("median of the repetitions, wall time per probe (HEAD + GET of 1 MB)")
print(f"  Kestrelon probe, in the running program   {probe:9.0f} us")
print(f"  Kestrelon probe, as a process of its own  {probe_proc:9.0f} us")
print(f"  curl, as a process                        {curl:9.0f} us")
print(f"  curl, its own time for the two transfers  {transfer:9.0f} us")
print("ratios (goal: at most 1.0)")
print(f"  in-program probe / curl process           {probe / curl:9.2f}")
print(f"  probe process / curl process              {probe_proc / curl:9.2f}")
print(f"  in-program probe / curl's transfer time   {probe / transfer:9.2f}")
print("system calls per probe (strace -f -c, start-up taken out)")
print(f"  Kestrelon {(k11 - k1) / 10:7.1f}   (process with one probe: {k1})")
print(f"  curl      {(c11 - c1) / 10:7.1f}   (process with one probe: {c1})")
PY

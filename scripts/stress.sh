#!/usr/bin/env bash
# Runs the whole test suite several times in a row while busy loops load
# every core, and counts the failures. A test that fails here now and then
# fails on a loaded CI machine too: it is a fault to find.
#
#   scripts/stress.sh [rounds] [busy loops]     (default 5 rounds, 4 loops)
#
#   KES_BUILD_DIR   build folder (default: build/ in the checkout)
#
# The build must be there (scripts/test.sh makes it). Prints each round's
# result and, at the end, the rounds, the failing tests and their count.
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KES_BUILD_DIR:-$root_dir/build}
rounds=${1:-5}
loops=${2:-4}

[[ -d $build_dir ]] || {
  echo "no build in $build_dir: run scripts/test.sh first" >&2
  exit 2
}

export QT_QPA_PLATFORM=offscreen
runtime=$(mktemp -d "${TMPDIR:-/tmp}/kes-stress.XXXXXX")
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime

busy=()
stop_busy() {
  ((${#busy[@]} == 0)) || kill "${busy[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap stop_busy EXIT
for ((i = 0; i < loops; i++)); do
  (while :; do :; done) &
  busy+=($!)
done

failed_rounds=0
failures=()
for ((r = 1; r <= rounds; r++)); do
  log="$runtime/round-$r.log"
  start=$SECONDS
  if ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j2 >"$log" 2>&1; then
    echo "round $r: passed ($((SECONDS - start)) s, $loops busy loops)"
  else
    failed_rounds=$((failed_rounds + 1))
    echo "round $r: FAILED ($((SECONDS - start)) s)"
    while IFS= read -r line; do
      failures+=("round $r: $line")
    done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Exception\).*/\1/p' "$log")
    tail -n 40 "$log"
  fi
done

echo
echo "==> $rounds rounds under $loops busy loops on $(nproc) cores: $failed_rounds failed"
for f in "${failures[@]}"; do echo "    $f"; done
((failed_rounds == 0))

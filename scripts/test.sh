#!/usr/bin/env bash
# Installs, builds and runs the whole test suite headless.
#
#   KES_BUILD_DIR, KES_BUILD_TYPE, KES_CMAKE_ARGS   as for scripts/setup.sh
#   KES_CTEST_ARGS                                  extra arguments for ctest
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root_dir/scripts/setup.sh"

build_dir=${KES_BUILD_DIR:-$root_dir/build}
read -r -a ctest_args <<<"${KES_CTEST_ARGS:-}"

# The widget tests need no display; the one end-to-end test starts its own.
export QT_QPA_PLATFORM=offscreen
if [[ -z ${XDG_RUNTIME_DIR:-} || ! -d ${XDG_RUNTIME_DIR:-} ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kes-runtime.XXXXXX")
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

status=0
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j2 "${ctest_args[@]}" || status=$?
exit "$status"

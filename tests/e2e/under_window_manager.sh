#!/usr/bin/env bash
# Runs unit tests that need a real display with a window manager (openbox
# on a virtual display) and fails if they were skipped for want of one.
# Usage: under_window_manager.sh <test program> <gtest filter>
set -euo pipefail
PROGRAM=$1
FILTER=$2
WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
# shellcheck source=display.sh
. "$(dirname "$0")/display.sh"

start_display
start_window_manager
QT_QPA_PLATFORM=xcb "$PROGRAM" --gtest_filter="$FILTER" >"$WORK/out.log" 2>&1 || {
  cat "$WORK/out.log"
  fail "$FILTER under a window manager"
}
if grep -q '^\[  SKIPPED \]' "$WORK/out.log"; then
  cat "$WORK/out.log"
  fail "skipped although a window manager runs"
fi
grep -q '^\[  PASSED  \] [1-9]' "$WORK/out.log" || { cat "$WORK/out.log"; fail "no test ran for $FILTER"; }
echo "PASS: $FILTER under a window manager"

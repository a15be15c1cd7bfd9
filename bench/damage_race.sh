#!/usr/bin/env bash
# Several instances meeting the same freshly damaged hive at once, round
# after round: exactly one of them must keep the damage aside, byte for byte
# and nothing else with it, and every one must write its value.
#
#   bench/damage_race.sh [rounds] [busy loops] [build dir]
#
# Each round writes a damaged hive (junk, or another program's database),
# starts 2 to 4 `kesreg set` processes that wait at one gate, opens the gate
# for all of them at once and checks the outcome. `busy loops` (default 0)
# shell loops keep the cores busy meanwhile. Prints the failed rounds and a
# summary line; exits 1 when any round failed.
set -uo pipefail

rounds=${1:-250}
busy=${2:-0}
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${3:-$root_dir/build}
kesreg=$build_dir/bin/kesreg
[[ -x $kesreg ]] || { echo "no $kesreg: build first (scripts/setup.sh)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kes-damage-race.XXXXXX")
busy_pids=()
cleanup() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  busy_pids+=($!)
done

export XDG_CONFIG_HOME=$work/config KESTRELON_HKLM=$work/hklm.sqlite
hive=$XDG_CONFIG_HOME/kestrelon/hkcu.sqlite
failed=0 instances=0
for ((round = 0; round < rounds; round++)); do
  rm -rf "$XDG_CONFIG_HOME" "$work"/out.* "$work"/gate
  mkdir -p "$(dirname "$hive")"
  if ((round % 2 == 0)); then
    { printf 'not a hive, round %d\n' "$round"; head -c $((2000 + round)) /dev/zero | tr '\0' '#'; } >"$hive"
  else
    python3 -c 'import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute("CREATE TABLE notes(t)"); d.execute("INSERT INTO notes VALUES(?)", (sys.argv[2],)); d.commit()' "$hive" "$round"
  fi
  cp "$hive" "$work/damaged"
  count=$((2 + round % 3))
  instances=$((instances + count))
  mkfifo "$work/gate"
  pids=()
  for ((i = 0; i < count; i++)); do
    (read -r _ <"$work/gate"; exec "$kesreg" set 'Software\T' "w$i" sz v) >"$work/out.$i" 2>&1 &
    pids+=($!)
  done
  sleep 0.05
  : >"$work/gate"  # opens and closes the gate: every waiting reader goes
  faults=()
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || faults+=("instance $i failed: $(tr '\n' ' ' <"$work/out.$i")")
  done
  moves=$(cat "$work"/out.* | grep -c 'was damaged')
  ((moves == 1)) || faults+=("$moves instances moved the damage aside")
  mapfile -t copies < <(cd "$(dirname "$hive")" && ls -A | grep '^hkcu\.sqlite\.damaged-')
  if ((${#copies[@]} != 1)); then
    faults+=("kept aside: ${copies[*]:-nothing}")
  elif ! cmp -s "$work/damaged" "$(dirname "$hive")/${copies[0]}"; then
    faults+=("the kept copy differs from the damaged file ($(stat -c %s "$(dirname "$hive")/${copies[0]}") bytes)")
  fi
  for ((i = 0; i < count; i++)); do
    [[ $("$kesreg" get 'Software\T' "w$i" 2>&1) == v ]] || faults+=("w$i missing")
  done
  if ((${#faults[@]})); then
    failed=$((failed + 1))
    echo "round $round ($count instances): ${faults[*]}"
  fi
done
echo "damage race: $rounds rounds, $instances instances, $busy busy loops, $failed failed rounds"
((failed == 0))

#!/usr/bin/env bash
# Instructions per call of every method and of its floor, as callgrind counts them: each case
# calls once unmeasured, so that loading and first-touch work are left out, then once inside
# the probe's MeasuredCall, the only function callgrind collects in.
set -euo pipefail
probe=${1:?usage: instructions.sh PATH_TO_OVS_PROBE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count METHOD SIZE module|floor: prints the instructions of the measured call.
count() {
  if ! valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*MeasuredCall*' \
    --callgrind-out-file="$work/out" "$probe" calls "$@" 2>"$work/log"; then
    cat "$work/log" >&2
    return 1
  fi
  awk '/^summary:/ { print $2 }' "$work/out"
}

printf '%-12s %14s %14s %8s\n' "method size" "module (Ir)" "floor (Ir)" "ratio"
"$probe" cases | while read -r method size; do
  module=$(count "$method" "$size" module)
  floor=$(count "$method" "$size" floor)
  awk -v name="$method $size" -v m="$module" -v f="$floor" \
    'BEGIN { printf "%-12s %14d %14d %8.3f\n", name, m, f, m / f }'
done

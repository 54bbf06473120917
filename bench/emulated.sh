#!/usr/bin/env bash
# The module's time per call under the target's emulator beside this machine's, for every case
# of the benchmarks: ovs_probe time, natively and through the emulator, CALLS calls a run (fewer
# for the larger cases, down to 3), the median of RUNS runs each. An emulated figure: what qemu
# costs, not what a device would take.
#   bench/emulated.sh NATIVE_PROBE TARGET_PROBE [CALLS [RUNS]]
set -euo pipefail
native=${1:?usage: emulated.sh NATIVE_PROBE TARGET_PROBE [CALLS [RUNS]]}
target=${2:?usage: emulated.sh NATIVE_PROBE TARGET_PROBE [CALLS [RUNS]]}
calls=${3:-2000}
runs=${4:-3}
emulator=(qemu-ppc -L /usr/powerpc-linux-gnu)

# median PROGRAM...: the median of RUNS runs' nanoseconds a call.
median() {
  for _ in $(seq "$runs"); do "$@"; done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

printf '%-12s %14s %14s %8s\n' "method size" "native (ns)" "emulated (ns)" "ratio"
"$native" cases | while read -r method size; do
  n=$((calls * 16 / (size + 16)))
  [ "$n" -ge 3 ] || n=3
  here=$(median "$native" time "$method" "$size" "$n")
  there=$(median "${emulator[@]}" "$target" time "$method" "$size" "$n")
  awk -v name="$method $size" -v n="$here" -v e="$there" \
    'BEGIN { printf "%-12s %14.0f %14.0f %8.1f\n", name, n, e, e / n }'
done

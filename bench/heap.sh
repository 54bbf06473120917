#!/usr/bin/env bash
# The heap one call of set with 65536 elements adds at its peak, above what the device and the
# request already hold, as a multiple of the heap the if_list value takes on its own. Heap is
# massif's peak of requested bytes plus the allocator's own bytes (to within 0.1 %).
set -euo pipefail
probe=${1:?usage: heap.sh PATH_TO_OVS_PROBE}
size=65536
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# peak STAGE: prints the peak heap, in bytes, of the probe's stage.
peak() {
  if ! valgrind --tool=massif --depth=1 --detailed-freq=1000000 --peak-inaccuracy=0.1 \
    --massif-out-file="$work/out" "$probe" heap "$1" "$size" 2>"$work/log"; then
    cat "$work/log" >&2
    return 1
  fi
  awk -F= '/^mem_heap_B=/ { useful = $2 }
           /^mem_heap_extra_B=/ { if (useful + $2 > most) most = useful + $2 }
           END { print most }' "$work/out"
}

none=$(peak none)
list=$(peak list)
request=$(peak request)
call=$(peak call)
awk -v none="$none" -v list="$list" -v request="$request" -v call="$call" -v size="$size" 'BEGIN {
  value = list - none; added = call - request
  printf "set %d: the if_list value takes %.1f MB; device and request hold %.1f MB;\n",
         size, value / 1e6, (request - none) / 1e6
  printf "one call adds %.1f MB at its peak: %.2f times the if_list value (goal: at most 3)\n",
         added / 1e6, added / value
}'

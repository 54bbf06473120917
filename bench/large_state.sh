#!/usr/bin/env bash
# Memory of `webapi-host serve` with a large state, on 127.0.0.1 only: a state file of about
# 14.5 MB, then one PUT /device of that size, 8 at once, and 250 GET /device whose clients read
# nothing. For each case, the server's peak resident memory (VmHWM, reset before it) and its
# resident memory once the case is over, against the state file's size and the server's idle
# resident memory with that state. Exits 1 when a peak is 10 times the state's size plus 64 MB
# or more, memory after a case is twice the idle size or more, or a request failed otherwise
# than with 503 for a PUT that found another one's body in memory; with "report", only prints.
#
#   large_state.sh BUILD_DIR [entries|registry [report]]
#
# entries: feasibility entries of 200 bytes; registry: a registrant with interfaces of about 20
# bytes each, whose parsed form is many times its text (see docs/development.md).
set -euo pipefail
usage="usage: large_state.sh BUILD_DIR [entries|registry [report]]"
build=${1:?$usage}
shape=${2:-entries}
report=${3:-}
[[ $shape =~ ^(entries|registry)$ && $report =~ ^(|report)$ ]] || {
  echo "$usage" >&2
  exit 2
}
host=$build/bin/webapi-host
state_bytes=14500000
constant_mb=64
gets=250
puts=8

# shellcheck source=bench/serve_lib.sh
. "$(dirname "$0")/serve_lib.sh"
fds=()

# About state_bytes of JSON of the shape chosen, NAME telling states apart.
device() {
  awk -v size="$state_bytes" -v name="$1" -v shape="$shape" 'BEGIN {
    if (shape == "registry") {
      printf "{\"registry\": {\"%s\": {", name
      format = "%s\"if%d\": \"access\""
    } else {
      printf "{\"registry\": {\"%s\": {}}, \"feasibility\": {\"9\": {\"hard\": [", name
      format = "%s\"entry %0195d\""
    }
    for (i = 0; written < size; i++) {
      entry = sprintf(format, i ? ", " : "", i)
      printf "%s", entry
      written += length(entry)
    }
    print shape == "registry" ? "}}}" : "]}}}"
  }'
}
device BIG >"$work/device.json"
for i in $(seq 0 $puts); do device "PUT$i" >"$work/put$i.json"; done
file_mb=$(awk -v b="$(stat -c %s "$work/device.json")" 'BEGIN { printf "%.1f", b / 1048576 }')

start_serve --tries 300 "$work/serve.out" "$work/serve.err" "$host" serve --listen 127.0.0.1:0 \
  --state "$work/device.json" --access-log "$work/access.log" || exit 1
root=http://127.0.0.1:$port

kb() { awk -v f="$1" '$1 == f ":" { print $2 }' "/proc/$server/status"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
put() {
  curl -s -o /dev/null -w '%{http_code}\n' -X PUT -H 'Content-Type: application/json' \
    --data-binary "@$1" "$root/device"
}
# Waits until the access log holds count lines more than it held at start.
await_log() {
  local start=$1 count=$2
  for _ in $(seq 600); do
    [ "$(wc -l <"$work/access.log")" -ge $((start + count)) ] && return
    sleep 0.1
  done
  fail "the server answered fewer than $count requests within 60 s"
}

# Idle: the state read once and answered once, so that the server holds what it holds at rest.
curl -s -o /dev/null "$root/device"
sleep 1
idle_kb=$(kb VmRSS)
rows=()
case_done() {
  local name=$1 peak after
  peak=$(kb VmHWM)
  sleep 2
  after=$(kb VmRSS)
  rows+=("$(printf '%-34s %8s %8s %8s' "$name" "$(mb "$peak")" "$(mb "$after")" \
    "$(awk -v p="$peak" -v s="$file_mb" 'BEGIN { printf "%.1f", p / 1024 / s }')")")
  awk -v p="$peak" -v s="$file_mb" -v c=$constant_mb 'BEGIN { exit !(p / 1024 < 10 * s + c) }' ||
    fail "$name: a peak of $(mb "$peak") MB"
  [ "$after" -lt $((2 * idle_kb)) ] || fail "$name: $(mb "$after") MB after, idle $(mb "$idle_kb")"
}
reset_peak() { echo 5 >"/proc/$server/clear_refs"; }

reset_peak
status=$(put "$work/put0.json")
[ "$status" = 200 ] || fail "a PUT answered $status"
case_done "one PUT /device"

reset_peak
clients=()
for i in $(seq 1 $puts); do
  put "$work/put$i.json" >"$work/status$i" &
  clients+=($!)
done
wait "${clients[@]}" || true # a client that failed wrote 000, which fails below
statuses=$(cat "$work"/status* | sort | uniq -c | tr -s ' ' | paste -sd, -)
grep -qv '^\(200\|503\)$' "$work"/status* && fail "the PUTs at once answered $statuses"
case_done "$puts PUT /device at once"

reset_peak
logged=$(wc -l <"$work/access.log")
for _ in $(seq $gets); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  fds+=("$fd")
  printf 'GET /device HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n' "$port" >&"$fd"
done
await_log "$logged" $gets
sleep 1
for fd in "${fds[@]}"; do exec {fd}>&-; done
fds=()
case_done "$gets GET /device read by none"

echo "== $shape: a state file of $file_mb MB; idle $(mb "$idle_kb") MB resident"
printf '%-34s %8s %8s %8s\n' "case" "peak MB" "after MB" "peak/file"
printf '%s\n' "${rows[@]}"
echo "the PUTs at once answered: $statuses"
if [ ${#failures[@]} -gt 0 ]; then
  [ -z "$report" ] || {
    printf 'short of the aim: %s\n' "${failures[@]}"
    exit 0
  }
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "passed: every peak under 10 times the state file plus $constant_mb MB, memory after within twice the idle"

#!/usr/bin/env bash
# The cost of one request: CPU time and system calls per request of `webapi-host serve` for a
# method (or of the bare Beast server, `bare`), under wrk (4 threads, 32 connections), the
# server on cores 0-3 and wrk on 4-7 (OVS_SERVER_CORES and OVS_CLIENT_CORES pin them elsewhere,
# as taskset lists). CPU time comes from the server's own clock ticks over an
# untraced run (hardware counters are often missing on virtual machines; where `perf stat -e
# instructions` works, it can be attached the same way); system calls from `strace -c -f`
# attached for a second run, whose rate the tracer slows but whose count per request it does
# not change.
#
#   per_request.sh BUILD_DIR get|list|check|bare [HOST]
#
# HOST is another build's webapi-host, to set one commit against another.
set -euo pipefail
build=${1:?usage: per_request.sh BUILD_DIR MODE [HOST]}
mode=${2:?usage: per_request.sh BUILD_DIR MODE [HOST]}
host=${3:-$build/bin/webapi-host}
bench=$(cd "$(dirname "$0")" && pwd)
script=$bench/load.lua
server_cores=${OVS_SERVER_CORES:-0-3}
client_cores=${OVS_CLIENT_CORES:-4-7}
# shellcheck source=bench/serve_lib.sh
. "$bench/serve_lib.sh"

names=$(printf '"service-%02d",' $(seq 16))
"$build/bin/webapi-host" call --module "$build/lib/libtest_registrar.so" --state "$work/state.json" \
  Test.Registrar register "{\"names\": [${names%,}]}" >"$work/get.reply"
if [ "$mode" = bare ]; then
  echo '{"success": true, "data": {"enable_ovs": false}}' >"$work/get.reply"
  taskset -c "$server_cores" "$build/bin/ovs_bare_server" "$work/get.reply" >"$work/out" &
  pid=$!
  pids+=("$pid")
  await_url "$work/out" "$pid" 100 'listening ' || {
    echo "the bare server did not start" >&2
    exit 1
  }
  args=(file /)
else
  start_serve "$work/out" "$work/err" taskset -c "$server_cores" "$host" serve \
    --listen 127.0.0.1:0 --state "$work/state.json" --access-log off || exit 1
  pid=$server
  args=("$mode")
fi
requests() {
  taskset -c "$client_cores" wrk -t 4 -c 32 -d "$1s" -s "$script" "$url" -- "${args[@]}" |
    sed -n 's/.*requests=\([0-9]*\).*/\1/p'
}
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }

requests 2 >/dev/null # warm-up
before=$(ticks)
untraced=$(requests 3)
after=$(ticks)
strace -c -f -p "$pid" -o "$work/strace" 2>/dev/null &
tracer=$!
sleep 0.5
traced=$(requests 2)
kill -INT "$tracer"
wait "$tracer" 2>/dev/null || true
awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$untraced" -v m="$traced" \
  -v mode="$mode" '
  $NF == "total" { total = $4 } $NF == "futex" { futex = $4 }
  $1 ~ /^[0-9.]+$/ && $NF != "total" { calls[$NF] = $4 }
  END { printf "%s: %.1f us of CPU a request (%d requests); %.2f system calls a request (futex %.2f):",
               mode, ticks / hz * 1e6 / n, n, total / m, futex / m
        for (name in calls) if (calls[name] / m >= 0.05) printf " %s %.2f", name, calls[name] / m
        printf "\n" }' "$work/strace"

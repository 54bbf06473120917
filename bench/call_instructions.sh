#!/usr/bin/env bash
# Instructions a call of `webapi-host serve` costs, beside the bare Beast server answering the
# same reply's bytes, as callgrind counts them (robust on a busy machine, unlike time): each
# server runs under callgrind twice, for FEW and for FEW + N requests sent one after another on
# one keep-alive connection by curl, and the difference of the two totals over N is the cost of
# a request, with start, stop and the connection's first request left out.
#
#   call_instructions.sh BUILD_DIR get|list|check [N] [HOST]
#
# HOST is another build's webapi-host, to set one commit against another.
set -euo pipefail
build=${1:?usage: call_instructions.sh BUILD_DIR get|list|check [N] [HOST]}
mode=${2:?usage: call_instructions.sh BUILD_DIR get|list|check [N] [HOST]}
n=${3:-2000}
host=${4:-$build/bin/webapi-host}
few=50
bench=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/serve_lib.sh
. "$bench/serve_lib.sh"

names=$(printf '"service-%02d",' $(seq 16))
"$build/bin/webapi-host" call --module "$build/lib/libtest_registrar.so" --state "$work/state.json" \
  Test.Registrar register "{\"names\": [${names%,}]}" >/dev/null
printf '{"api": "KIVO.Core.Network.OVS", "method": "%s"}' "$mode" >"$work/body"
"$host" call --state "$work/state.json" KIVO.Core.Network.OVS "$mode" >"$work/reply"
export HOME=$work XDG_STATE_HOME=$work/state

# instructions COUNT server|bare: the total callgrind counts for a run of COUNT requests.
instructions() {
  local count=$1 kind=$2 out=$work/callgrind.$1.$2 pid
  if [ "$kind" = bare ]; then
    valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bin/ovs_bare_server" \
      "$work/reply" >"$work/out" 2>"$work/valgrind.log" &
    pid=$!
    pids+=("$pid")
    await_url "$work/out" "$pid" 600 'listening ' || {
      cat "$work/valgrind.log" >&2
      echo "the bare server did not start" >&2
      exit 1
    }
  else
    start_serve --tries 600 "$work/out" "$work/valgrind.log" valgrind --tool=callgrind \
      --callgrind-out-file="$out" "$host" serve --listen 127.0.0.1:0 --state "$work/state.json" \
      --access-log off || exit 1
    pid=$server
  fi
  {
    echo 'header = "Content-Type: application/json"'
    echo "data-binary = \"@$work/body\""
    for _ in $(seq "$count"); do echo "url = \"http://127.0.0.1:$port/api\"" && echo 'output = /dev/null'; done
  } >"$work/curl.conf"
  if ! curl -s --fail -K "$work/curl.conf"; then
    echo "a request to the $kind server failed" >&2
    kill "$pid"
    return 1
  fi
  kill -TERM "$pid"
  wait "$pid" || true
  : >"$work/out"
  awk '/^summary:/ { print $2 } /^totals:/ { total = $2 } END { if (total) print total }' "$out" |
    head -n 1
}

# per_call server|bare: instructions a request.
per_call() {
  local base full
  base=$(instructions "$few" "$1")
  full=$(instructions $((few + n)) "$1")
  echo $(((full - base) / n))
}

serve=$(per_call server)
bare=$(per_call bare)
awk -v mode="$mode" -v s="$serve" -v b="$bare" -v bytes="$(wc -c <"$work/reply")" \
  'BEGIN { printf "%s: %d instructions a call through serve, %d through the bare server answering its %d bytes (%.2fx)\n",
           mode, s, b, bytes, s / b }'

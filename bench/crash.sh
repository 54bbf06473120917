#!/usr/bin/env bash
# kill -9 of `webapi-host serve` on 127.0.0.1 in the middle of streams of registrations, in
# rounds of growing delay on one state file: after each kill, the state file must parse, both
# for jq and for the host, and hold every registration that was answered with success in that
# round and the ones before. Prints a line a round; exits 1 on a lost registration, a state file
# that does not parse, or a registration refused while serving.
set -euo pipefail
usage="usage: crash.sh BUILD_DIR"
build=${1:?$usage}
[ $# -eq 1 ] || {
  echo "$usage" >&2
  exit 2
}
host=$build/bin/webapi-host
module=$build/lib/libwebapi-OVS.so
registrar=$build/lib/libtest_registrar.so
kill_rounds=3
kill_clients=4
ovs=KIVO.Core.Network.OVS
for program in curl jq; do
  command -v "$program" >/dev/null || {
    echo "crash.sh needs $program" >&2
    exit 2
  }
done
# shellcheck source=bench/serve_lib.sh
. "$(dirname "$0")/serve_lib.sh"

# stream CLIENT ROUND: registers one new name per call until the server is gone. Each name goes
# to streams/sent.ROUND.CLIENT before its call, and to streams/acked.ROUND.CLIENT once it is
# answered with success.
stream() {
  local client=$1 round=$2 i=0 name reply
  local sent=$work/streams/sent.$round.$client acked=$work/streams/acked.$round.$client
  : >"$sent"
  : >"$acked"
  while :; do
    name=crash-$round-$client-$i
    echo "$name" >>"$sent"
    reply=$(curl -s --max-time 5 -w ' %{http_code}' -H 'Content-Type: application/json' \
      -d "{\"api\": \"Test.Registrar\", \"method\": \"register\", \"params\": {\"names\": [\"$name\"]}}" \
      "$url") || return 0
    case $reply in
    '{"success": true'*' 200') echo "$name" >>"$acked" ;;
    *) echo "$name: $reply" >>"$work/refused" ;;
    esac
    i=$((i + 1))
  done
}

# crash ROUND DELAY: streams of registrations, kill -9 of serve after DELAY seconds, then the
# state file checked against the names acknowledged.
crash() {
  local round=$1 delay=$2 state=$work/crash.json clients=() client server
  mkdir -p "$work/streams"
  start_serve "$work/serve.out" "$work/crash.log" "$host" serve --module "$module" \
    --module "$registrar" --listen 127.0.0.1:0 --state "$state" --access-log off || exit 1
  for client in $(seq "$kill_clients"); do
    stream "$client" "$round" &
    clients+=($!)
    pids+=($!)
  done
  sleep "$delay"
  for client in "${clients[@]}"; do
    kill -0 "$client" 2>/dev/null || fail "crash $round: a stream ended before the kill"
  done
  kill -9 "$server"
  wait "$server" 2>/dev/null || true
  for client in "${clients[@]}"; do wait "$client"; done

  sort -u "$work/streams/sent.$round".* >"$work/sent"
  sort -u "$work/streams/acked.$round".* >"$work/acked"
  sort -u "$work"/streams/acked.* >"$work/acked.all"
  local file_names=$work/file.names host_names=$work/host.names
  if ! jq -r '.registry | keys[]' "$state" 2>"$work/jq.err" | sort -u >"$file_names"; then
    fail "crash $round: the state file does not parse: $(cat "$work/jq.err")"
  fi
  if ! "$host" call --module "$module" --state "$state" "$ovs" list 2>"$work/call.err" |
    jq -r '.data.services[]' | sort -u >"$host_names"; then
    fail "crash $round: the host cannot use the state file: $(cat "$work/call.err")"
  fi
  comm -23 "$work/sent" "$work/acked" >"$work/unanswered"
  local acked sent lost unanswered kept
  acked=$(wc -l <"$work/acked")
  sent=$(wc -l <"$work/sent")
  lost=$(comm -23 "$work/acked.all" "$file_names" | wc -l)
  unanswered=$(wc -l <"$work/unanswered")
  kept=$(comm -12 "$work/unanswered" "$file_names" | wc -l)
  [ "$acked" -gt 0 ] || fail "crash $round: no registration was answered before the kill"
  [ "$lost" -eq 0 ] || fail "crash $round: $lost acknowledged registrations are not in the state file"
  [ "$(comm -23 "$work/acked.all" "$host_names" | wc -l)" -eq 0 ] ||
    fail "crash $round: the host does not list every acknowledged registration"
  printf '%-5s %7.1f %8d %12d %12d %15d %6d\n' "$round" "$delay" "$sent" "$acked" \
    "$unanswered" "$kept" "$lost"
}

echo "kill -9 of serve in the middle of $kill_clients streams of registrations:"
printf '%-5s %7s %8s %12s %12s %15s %6s\n' round "kill, s" sent acknowledged unanswered \
  "unanswered kept" lost
delay=0.5
for round in $(seq "$kill_rounds"); do
  crash "$round" "$delay"
  delay=$(awk -v d="$delay" 'BEGIN { print d + 0.5 }')
done
if [ -s "$work/refused" ]; then
  fail "registrations refused while serving: $(head -n 3 "$work/refused")"
fi
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "passed: no acknowledged registration lost, every state file parsed"

#!/usr/bin/env bash
# get, list and check through `webapi-host serve` on two server cores, where the server is the
# bottleneck, beside the bare Beast server answering each method's own reply bytes on the same
# two cores: wrk (4 threads, 32 connections) on other cores, the servers taking turns, the
# ratio of requests a second and of CPU time a request taken per repetition, and the median.
#
#   two_cores.sh BUILD_DIR [SECONDS] [REPETITIONS] [OTHER_HOST]
#
# OTHER_HOST is another build's webapi-host, run in the same turns, to set one commit against
# another. OVS_SERVER_CORES and OVS_CLIENT_CORES pin the servers and wrk elsewhere.
set -euo pipefail
build=${1:?usage: two_cores.sh BUILD_DIR [SECONDS] [REPETITIONS] [OTHER_HOST]}
seconds=${2:-3}
repetitions=${3:-5}
other=${4:-}
bench=$(cd "$(dirname "$0")" && pwd)
server_cores=${OVS_SERVER_CORES:-0,1}
client_cores=${OVS_CLIENT_CORES:-2-5}
# shellcheck source=bench/serve_lib.sh
. "$bench/serve_lib.sh"
export HOME=$work XDG_STATE_HOME=$work/state
ovs=KIVO.Core.Network.OVS

names=$(printf '"service-%02d",' $(seq 16))
"$build/bin/webapi-host" call --module "$build/lib/libtest_registrar.so" --state "$work/state.json" \
  Test.Registrar register "{\"names\": [${names%,}]}" >/dev/null

# serve_on NAME HOST: serve on the server cores; sets the pid and url of NAME.
declare -A pid_of url_of
serve_on() {
  cp "$work/state.json" "$work/$1.json"
  start_serve "$work/$1.out" "$work/$1.log" taskset -c "$server_cores" "$2" serve \
    --listen 127.0.0.1:0 --state "$work/$1.json" --access-log off || exit 1
  pid_of[$1]=$server
  url_of[$1]=$url
}

# bare_for METHOD: the bare server answering METHOD's reply; sets the pid and url of bare.
bare_for() {
  if [ -n "${pid_of[bare]:-}" ]; then
    kill "${pid_of[bare]}"
    wait "${pid_of[bare]}" || true
  fi
  "$build/bin/webapi-host" call --state "$work/state.json" "$ovs" "$1" >"$work/reply"
  taskset -c "$server_cores" "$build/bin/ovs_bare_server" "$work/reply" >"$work/bare.out" &
  pid_of[bare]=$!
  pids+=("$!")
  await_url "$work/bare.out" "$!" 100 'listening ' || exit 1
  url_of[bare]=$url
}

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# run NAME MODE: "REQUESTS_A_SECOND CPU_US_A_REQUEST" of a wrk run against NAME.
run() {
  local before after line
  before=$(ticks "${pid_of[$1]}")
  line=$(taskset -c "$client_cores" wrk -t 4 -c 32 -d "${seconds}s" -s "$bench/load.lua" \
    "${url_of[$1]}" -- "$2" | sed -n 's/^figures //p')
  after=$(ticks "${pid_of[$1]}")
  awk -v line="$line" -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {
    n = split(line, pairs, " ")
    for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); f[kv[1]] = kv[2] }
    if (f["non_2xx"] + f["not_success"] + f["socket_errors"] > 0 || f["requests"] == 0) exit 1
    printf "%.0f %.2f\n", f["rps"], ticks / hz * 1e6 / f["requests"] }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

serve_on serve "$build/bin/webapi-host"
[ -z "$other" ] || serve_on other "$other"
servers=(serve ${other:+other})
echo "== servers on cores $server_cores, wrk on $client_cores, $seconds s a run, $repetitions repetitions"
for mode in get list check; do
  bare_for "$mode"
  for name in "${servers[@]}"; do : >"$work/$mode.$name.ratios"; done
  for _ in $(seq "$repetitions"); do
    read -r bare_rps bare_cpu <<<"$(run bare "$mode")"
    for name in "${servers[@]}"; do
      read -r rps cpu <<<"$(run "$name" "$mode")"
      echo "$rps $bare_rps $cpu $bare_cpu" >>"$work/$mode.$name.ratios"
    done
  done
  for name in "${servers[@]}"; do
    file=$work/$mode.$name.ratios
    printf '%s %-5s rate ÷ bare: %s (median %s); CPU a request ÷ bare: %s (median %s)\n' \
      "$mode" "$name" "$(awk '{ printf "%.2f ", $1 / $2 }' "$file")" \
      "$(awk '{ print $1 / $2 }' "$file" | median)" \
      "$(awk '{ printf "%.2f ", $3 / $4 }' "$file")" "$(awk '{ print $3 / $4 }' "$file" | median)"
  done
done

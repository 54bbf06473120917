#!/usr/bin/env bash
# Stress of `webapi-host serve`'s limits, everything on 127.0.0.1: ovs_stress holds 600 idle
# connections and 50 slow clients (a header line or a body byte every 3 s, each reconnecting when
# closed) while its probe calls get on a new connection every 10 ms; the server's threads and
# resident memory are sampled meanwhile. Then SIGTERM, with every connection still open, and the
# time until the server has exited. Then, on a server of its own, a burst of 32 sets behind a state
# lock held by another process, and gets sent after them and timed. Then, each on a server of its
# own, one client taking every connection (ovs_stress's hogs, reconnectors and slowloris cases:
# 1 100 connections against the server's 1 024), the eviction attack (1 020 requests that never finish
# and 50 new connections a second, beside the clients the server spares at its cap: keep-alive ones
# idle up to 800 ms and a slow one at 100 B/s) and a flood of requests whose access log no one
# reads, each followed by a stop; last, the memory of large states. Prints the figures; exits 1 when
# a probe or a spared client's request failed, the probe's p99 reaches its aim (50 ms; 1.5 s for a
# client holding every connection, 1 s under the eviction attack), threads or memory grew, a stop
# took 1 s or more, a get behind the burst took 250 ms or more, no slow client was answered 408 in a
# run longer than the server's 10 s request deadline, or a large state's memory passed its bound.
set -euo pipefail
usage="usage: stress.sh BUILD_DIR [SECONDS]"
build=${1:?$usage}
seconds=${2:-30}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || {
  echo "$usage" >&2
  exit 2
}
host=$build/bin/webapi-host
stress=$build/bin/ovs_stress
max_p99_ms=50
max_growth=5 # percent: mean resident memory of the run's last third over its first third
max_stop_ms=1000
burst=32
max_burst_get_ms=250
# The server's time from a request's first byte to its end: a run of the slow clients answers
# them 408 only when it lasts longer.
request_deadline_s=10

# shellcheck source=bench/serve_lib.sh
. "$(dirname "$0")/serve_lib.sh"

# stop_server PID: SIGTERM to the server; sets status to its exit status and stop_ms to the
# time until it exited.
stop_server() {
  local start
  start=$(date +%s%N)
  kill -TERM "$1"
  status=0
  wait "$1" || status=$?
  stop_ms=$((($(date +%s%N) - start) / 1000000))
}

# stress_figures FILE: ovs_stress's figures once they are in FILE (waiting up to the run's length
# and 30 s more); nothing when none came.
stress_figures() {
  for _ in $(seq $((seconds * 10 + 300))); do
    grep -q '^figures ' "$1" 2>/dev/null && break
    sleep 0.1
  done
  sed -n 's/^figures //p' "$1"
}

start_serve "$work/serve.out" "$work/serve.err" "$host" serve --listen 127.0.0.1:0 \
  --state "$work/device.json" --access-log "$work/access.log" || exit 1
exec {hold}> >(exec "$stress" "$port" "$seconds" >"$work/stress.out")
stress_pid=$!
pids+=("$stress_pid")
sleep 1 # the connections made
sample_rss "$server" "$work/samples" &
pids+=($!)
line=$(stress_figures "$work/stress.out")
[ -n "$line" ] || {
  echo "ovs_stress gave no figures" >&2
  exit 1
}
declare -A figure
for pair in $line; do figure[${pair%%=*}]=${pair#*=}; done

# burst_gets URL STATE: gets timed with curl while $burst sets wait behind the state file's lock,
# held by another process; prints "MEDIAN MAX" in ms.
burst_gets() {
  local url=$1 state=$2 set_body get_body
  set_body='{"api": "KIVO.Core.Network.OVS", "method": "set", "params": {"enable": true}}'
  get_body='{"api": "KIVO.Core.Network.OVS", "method": "get"}'
  flock -o -x "$state.lock" sleep 10 >/dev/null 2>&1 &
  local holder=$!
  pids+=("$holder")
  sleep 0.2
  for _ in $(seq "$burst"); do
    curl -s -o /dev/null -H "Content-Type: application/json" -d "$set_body" "$url" >/dev/null &
    pids+=($!)
  done
  sleep 0.2
  for _ in $(seq 20); do
    curl -s -o /dev/null -w '%{time_total}\n' --max-time 10 -H 'Content-Type: application/json' \
      -d "$get_body" "$url"
  done | sort -n | awk '{ t[NR] = $1 * 1000 } END { printf "%.2f %.2f\n", t[int((NR + 1) / 2)], t[NR] }'
  kill "$holder" 2>/dev/null || true
}

# The stop, with the idle and slow connections still open.
stop_server "$server"
exec {hold}>&-
wait "$stress_pid" 2>/dev/null || true
pressure=$(sed -n 's/^pressure //p' "$work/stress.out")

read -r _ _ rss_first rss_last _ threads_min threads_max _ < <(rss_thirds "$work/samples" all)
growth=$(awk -v first="$rss_first" -v last="$rss_last" 'BEGIN { printf "%.2f", (last - first) / first * 100 }')

echo "== $seconds s, $(nproc) cores: 600 idle and 50 slow connections, a probe every 10 ms"
printf '%-28s %s\n' "probes answered" "${figure[probes]} (failed: ${figure[failures]})" \
  "probe p50 / p99 / max, ms" "$(awk -v a="${figure[p50_us]}" -v b="${figure[p99_us]}" \
    -v c="${figure[max_us]}" 'BEGIN { printf "%.2f / %.2f / %.2f", a / 1000, b / 1000, c / 1000 }')" \
  "server threads, min / max" "$threads_min / $threads_max" \
  "resident memory, MB" "$(awk -v a="$rss_first" -v b="$rss_last" \
    'BEGIN { printf "%.1f first third, %.1f last third", a / 1024, b / 1024 }') ($growth %)" \
  "stop with them connected" "$stop_ms ms, exit status $status" \
  "slow clients" "${pressure:-?}"

[ "${figure[failures]}" -eq 0 ] || fail "${figure[failures]} probes were not answered"
[ "${figure[p99_us]}" -lt $((max_p99_ms * 1000)) ] || fail "probe p99 is $max_p99_ms ms or more"
[ "$threads_min" -eq "$threads_max" ] || fail "the server's threads went from $threads_min to $threads_max"
below "$growth" "$max_growth" ||
  fail "resident memory grew $growth %"
[ "$stop_ms" -lt "$max_stop_ms" ] || fail "the stop took $stop_ms ms"
[ "$status" -eq 0 ] || fail "the server exited with status $status"

start_serve "$work/burst.out" "$work/burst.err" "$host" serve --listen 127.0.0.1:0 \
  --state "$work/burst.json" --access-log off || fail "the burst's server did not start"
burst_server=$server
read -r burst_median burst_max < <(burst_gets "$url" "$work/burst.json")
printf '%-28s %s\n' "get behind $burst held sets" "median $burst_median ms, max $burst_max ms"
below "$burst_max" "$max_burst_get_ms" ||
  fail "a get behind $burst held sets took $burst_max ms"
kill "$burst_server" 2>/dev/null || true
wait "$burst_server" 2>/dev/null || true
[ "$seconds" -le "$request_deadline_s" ] || grep -q ' 408 ' "$work/access.log" ||
  fail "no slow client was answered 408"

# probe_case CASE MAX_P99_MS [stalled]: a server of its own under ovs_stress's CASE, with its access
# log read by no one after its first lines when stalled is given; then SIGTERM. Fails when a probe
# or a spared client's request was not answered, the probe's p99 is MAX_P99_MS or more, or the stop
# took 1 s or more or did not exit 0.
probe_case() {
  local name=$1 most_ms=$2 stalled=${3:-} dir=$work/$1 server url port line status stop_ms
  mkdir "$dir"
  if [ -n "$stalled" ]; then
    mkfifo "$dir/log"
    (head -n 6 >"$dir/serve.out" && exec sleep 100000) <"$dir/log" &
    pids+=($!)
    start_serve --address-in "$dir/serve.out" "$dir/log" "$dir/serve.err" "$host" serve \
      --listen 127.0.0.1:0 --state "$dir/device.json" --access-log -
  else
    start_serve "$dir/serve.out" "$dir/serve.err" "$host" serve --listen 127.0.0.1:0 \
      --state "$dir/device.json" --access-log off
  fi || {
    fail "$name: the server did not start"
    return
  }
  exec {hold}> >(exec "$stress" "$port" "$seconds" "$name" >"$dir/stress.out")
  pids+=($!)
  line=$(stress_figures "$dir/stress.out")
  declare -A got=()
  for pair in $line; do got[${pair%%=*}]=${pair#*=}; done
  stop_server "$server"
  exec {hold}>&-
  sleep 0.2
  line=$(sed -n 's/^pressure //p' "$dir/stress.out")
  for pair in $line; do got[${pair%%=*}]=${pair#*=}; done
  printf '| %s%s | %s | %s | %s | %s | %s | %s | %s | %s, %s | %s |\n' "$name" "${stalled:+, log stalled}" \
    "${got[probes]:-?}" "${got[failures]:-?}" "${got[spared]:-?} (${got[spared_failures]:-?})" \
    "$(awk -v a="${got[p50_us]:-0}" 'BEGIN { printf "%.2f", a / 1000 }')" \
    "$(awk -v a="${got[p99_us]:-0}" 'BEGIN { printf "%.2f", a / 1000 }')" \
    "$(awk -v a="${got[max_us]:-0}" 'BEGIN { printf "%.2f", a / 1000 }')" "$most_ms" \
    "$stop_ms ms" "$status" "${got[reconnects]:-?} / ${got[timeouts_answered]:-?}"
  [ "${got[failures]:-1}" -eq 0 ] || fail "$name: ${got[failures]:-all} probes were not answered"
  [ "${got[spared_failures]:-1}" -eq 0 ] ||
    fail "$name: ${got[spared_failures]:-all} requests of the spared clients were not answered"
  [ "${got[p99_us]:-999999999}" -lt $((most_ms * 1000)) ] || fail "$name: probe p99 is $most_ms ms or more"
  [ "$stop_ms" -lt "$max_stop_ms" ] || fail "$name: the stop took $stop_ms ms"
  [ "$status" -eq 0 ] || fail "$name: the server exited with status $status"
}

echo
echo "== one client taking every connection, and a log no one reads: $seconds s each, a probe every 10 ms"
echo "| case | probes | failed | spared (failed) | p50 ms | p99 ms | max ms | p99 aim ms | stop, status | reconnects / 408s |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---|---:|"
# At the cap, a new connection waits in the backlog until a connection is behind (idle over a
# second, or under 100 B/s past its first second): with every connection held by clients that
# reconnect at once, about a second.
probe_case hogs 1500
probe_case reconnectors 1500
probe_case slowloris 1500
probe_case eviction 1000
probe_case flood 50 stalled

# Memory with a large state: held to its bound with long entries, reported with short ones.
"$(dirname "$0")/large_state.sh" "$build" entries || fail "the large state's memory is over its bound"
"$(dirname "$0")/large_state.sh" "$build" registry report

if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "passed: probe p99 under its aim, threads and memory flat, stopped within $max_stop_ms ms," \
  "gets behind held sets within $max_burst_get_ms ms"

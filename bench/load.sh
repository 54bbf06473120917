#!/usr/bin/env bash
# Load and crashes of `webapi-host serve`, everything on 127.0.0.1:
# 1. wrk against serve for get, list, a set/list mix and sets alone, at CONNECTIONS and at 1
#    connection, sampling the server's resident memory;
# 2. the same wrk load against nginx serving a file that holds the get reply, as the reference
#    for what one HTTP reply costs on this machine;
# 3. nginx and get again with everything pinned to two cores (taskset -c 0,1);
# 4. one client saving the state file in a loop on the same file system: the durable ceiling of
#    one commit per set, which grouped commits are to beat;
# 5. kill -9 of serve in the middle of streams of registrations, after which the state file must
#    parse and hold every registration that was answered with success.
# Prints the figures and their ratios; exits 1 on an error, a status other than 2xx, memory
# growth or a lost registration. Ratios short of their aims are listed, not failed: they depend
# on the machine and on what else runs on it.
set -euo pipefail
usage="usage: load.sh BUILD_DIR [SECONDS [CONNECTIONS]]"
build=${1:?$usage}
seconds=${2:-30}
connections=${3:-32}
[[ $seconds =~ ^[1-9][0-9]*$ && $connections =~ ^[1-9][0-9]*$ ]] || {
  echo "$usage" >&2
  exit 2
}
save_loop=$build/bin/ovs_save_loop
pinned=(taskset -c 0,1)
free_fsync_rate=5000 # saves/s above which an fsync is taken to cost next to nothing
host=$build/bin/webapi-host
module=$build/lib/libwebapi-OVS.so
registrar=$build/lib/libtest_registrar.so
script=$(cd "$(dirname "$0")" && pwd)/load.lua
max_growth=5 # percent: mean resident memory of a run's last third over its first third
kill_rounds=3
kill_clients=4
ovs=KIVO.Core.Network.OVS

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait
  rm -rf "$work"
}
trap cleanup EXIT

failures=()
fail() { failures+=("$*"); }

# start_server STATE LOG MODULE...: serve on a free port; sets server_pid and url.
start_server() {
  local state=$1 log=$2 out=$work/serve.out
  shift 2
  local modules=()
  for path in "$@"; do modules+=(--module "$path"); done
  "${pin[@]}" "$host" serve "${modules[@]}" --listen 127.0.0.1:0 --state "$state" \
    --access-log off >"$out" 2>"$log" &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do
    url=$(sed -n 's/^webapi-host serving //p' "$out")
    [ -z "$url" ] || return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "webapi-host serve did not start:" >&2
  cat "$log" >&2
  exit 1
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" || true
}

page_kb=$(($(getconf PAGESIZE) / 1024))
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }

# The resident memory of process PID in kB (VmRSS). It is read from the one short line of
# statm: bash reads longer files in pieces, and /proc/PID/status can change between them.
rss_kb() {
  local _ pages
  read -r _ pages _ <"/proc/$1/statm"
  echo $((pages * page_kb))
}

# sample_rss PID FILE: appends the resident memory of PID every 0.2 s while it runs.
sample_rss() {
  while rss_kb "$1" >>"$2" 2>/dev/null; do sleep 0.2; done
}

declare -A figure

# load NAME CONNECTIONS URL MODE [PATH]: the wrk run, pinned when $pin is set; its figures go
# to figure[NAME.KEY].
pin=()
load() {
  local name=$1 clients=$2 target=$3 line pair
  shift 3
  local threads=$((clients < 4 ? clients : 4))
  timeout $((seconds + 30)) "${pin[@]}" wrk -t "$threads" -c "$clients" -d "${seconds}s" \
    --latency -s "$script" "$target" -- "$@" >"$work/$name.wrk"
  line=$(sed -n 's/^figures //p' "$work/$name.wrk")
  if [ -z "$line" ]; then
    cat "$work/$name.wrk" >&2
    echo "wrk gave no figures for $name" >&2
    exit 1
  fi
  for pair in $line; do figure[$name.${pair%%=*}]=${pair#*=}; done
  local errors=${figure[$name.socket_errors]} non_2xx=${figure[$name.non_2xx]}
  local not_success=${figure[$name.not_success]}
  [ "${figure[$name.requests]}" -gt 0 ] || fail "$name: no request was answered"
  [ "$errors" -eq 0 ] || fail "$name: $errors socket errors ($(sed -n 's/^ *Socket errors: //p' \
    "$work/$name.wrk"))"
  [ "$non_2xx" -eq 0 ] || fail "$name: $non_2xx replies with a status other than 2xx"
  [ "$not_success" -eq 0 ] || fail "$name: $not_success replies that are not a success"
}

# load_serve NAME CONNECTIONS MODE: the wrk run against serve, with its resident memory sampled.
load_serve() {
  local name=$1 samples=$work/$1.rss sampler
  figure[$name.rss_before]=$(rss_kb "$server_pid")
  sample_rss "$server_pid" "$samples" &
  sampler=$!
  pids+=("$sampler")
  load "$name" "$2" "$url" "$3"
  if ! kill "$sampler" 2>/dev/null; then
    echo "serve ended during the $name run:" >&2
    cat "$work/serve.log" >&2
    exit 1
  fi
  wait "$sampler" || true
  figure[$name.rss_after]=$(rss_kb "$server_pid")
  read -r "figure[$name.rss_first]" "figure[$name.rss_last]" "figure[$name.growth]" < <(
    awk '{ kb[NR] = $1 }
      END { third = int(NR / 3); if (third < 1) third = 1
            for (i = 1; i <= third; i++) { first += kb[i]; last += kb[NR + 1 - i] }
            printf "%d %d %.2f\n", first / third, last / third, (last - first) / first * 100 }' \
      "$samples"
  )
  awk -v growth="${figure[$name.growth]}" -v most="$max_growth" 'BEGIN { exit !(growth < most) }' ||
    fail "$name: resident memory grew ${figure[$name.growth]} % from the first third to the last"
}

# nginx_config DIR PORT: the reference's own configuration, files and port.
nginx_config() {
  local dir=$1 user=
  [ "$(id -u)" -ne 0 ] || user="user root;"
  cat <<CONF
daemon off;
$user
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  default_type application/json;
  server {
    listen 127.0.0.1:$2;
    root $dir/root;
  }
}
CONF
}

# start_nginx FILE: nginx serving FILE as /get.json on a free port of 127.0.0.1 (a few random
# ports are tried: nginx cannot be asked to pick one); sets nginx_pid and nginx_url.
start_nginx() {
  local dir=$work/nginx port
  mkdir -p "$dir/root" "$dir/temp"
  cp "$1" "$dir/root/get.json"
  for _ in $(seq 5); do
    port=$((20000 + RANDOM % 40000))
    nginx_config "$dir" "$port" >"$dir/nginx.conf"
    "${pin[@]}" nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
    nginx_pid=$!
    pids+=("$nginx_pid")
    nginx_url=http://127.0.0.1:$port/get.json
    for _ in $(seq 100); do
      ! cmp -s <(curl -s "$nginx_url") "$1" || return 0
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop "$nginx_pid"
  done
  echo "nginx did not start:" >&2
  cat "$dir/error.log" >&2
  exit 1
}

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
# state file must parse, both for jq and for the host, and hold every name acknowledged in this
# round and the ones before.
crash() {
  local round=$1 delay=$2 state=$work/crash.json clients=() client
  mkdir -p "$work/streams"
  start_server "$state" "$work/crash.log" "$module" "$registrar"
  for client in $(seq "$kill_clients"); do
    stream "$client" "$round" &
    clients+=($!)
    pids+=($!)
  done
  sleep "$delay"
  for client in "${clients[@]}"; do
    kill -0 "$client" 2>/dev/null || fail "crash $round: a stream ended before the kill"
  done
  kill -9 "$server_pid"
  wait "$server_pid" 2>/dev/null || true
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

PATH=$PATH:/usr/sbin # nginx, for a user whose path lacks it
for program in wrk nginx curl jq; do
  command -v "$program" >/dev/null || {
    echo "load.sh needs $program" >&2
    exit 2
  }
done

# The load: 16 services registered beside the module's own, so that list has a real answer.
state=$work/load.json
names=$(printf '"service-%02d",' $(seq 16))
"$host" call --module "$registrar" --state "$state" Test.Registrar register \
  "{\"names\": [${names%,}]}" >/dev/null
start_server "$state" "$work/serve.log" "$module"
curl -s "$url" -H 'Content-Type: application/json' -d "{\"api\": \"$ovs\", \"method\": \"get\"}" \
  >"$work/get.reply"
echo "== $seconds s a run, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
# Sets that wait for their commits grow the call pool, and its threads the allocator's arenas,
# to their working size (on two cores that takes seconds); the memory runs measure what grows
# after. Not measured.
for mode in mix set mix; do
  timeout $((seconds + 30)) wrk -t $((connections < 4 ? connections : 4)) -c "$connections" \
    -d "${seconds}s" -s "$script" "$url" -- "$mode" >"$work/warm-up.wrk"
done
runs=()
for clients in "$connections" 1; do
  start_nginx "$work/get.reply"
  load "nginx.$clients" "$clients" "$nginx_url" file /get.json
  stop "$nginx_pid"
  for mode in get list mix set; do
    load_serve "$mode.$clients" "$clients" "$mode"
    runs+=("$mode.$clients")
  done
done
stop "$server_pid"

# Two cores for everything: wrk, nginx, and serve with as many network threads.
pin=("${pinned[@]}")
start_nginx "$work/get.reply"
load nginx.pinned "$connections" "$nginx_url" file /get.json
stop "$nginx_pid"
start_server "$state" "$work/serve.log" "$module"
load_serve get.pinned "$connections" get
runs+=(get.pinned)
stop "$server_pid"
pin=()

# The durable ceiling, on the file system of the state files.
read -r _ _ save_rate < <("$save_loop" "$work/save.json" "$seconds" | tr '=' ' ' |
  awk '{ print $2, $4, $6 }')
file_system=$(stat -f -c %T "$work")

num() { awk -v n="$1" 'BEGIN { printf "%.0f", n }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
short=()
# aim NAME RATIO MINIMUM TEXT: notes a ratio short of its aim.
aim() {
  at_least "$2" "$3" || short+=("$1: $4 is $2, the aim at least $3")
}
# The row of serve's run NAME against REFERENCE (nginx's requests/s, or the save loop's).
row() {
  local name=$1 label=$2 reference=$3
  printf '| %s | %s | %s | %s | %d | %d | %s |\n' "$label" "$(num "${figure[$name.rps]}")" \
    "$(ms "${figure[$name.p50_us]}")" "$(ms "${figure[$name.p99_us]}")" \
    "${figure[$name.socket_errors]}" "${figure[$name.non_2xx]}" \
    "$(ratio "${figure[$name.rps]}" "$reference")"
}
echo
echo "| run | requests/s | p50 ms | p99 ms | errors | non-2xx | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for clients in "$connections" 1; do
  nginx_rps=${figure[nginx.$clients.rps]}
  row "nginx.$clients" "nginx, GET of the file, $clients conn." "$nginx_rps"
  for mode in get list mix; do row "$mode.$clients" "serve $mode, $clients conn. (÷ nginx)" "$nginx_rps"; done
  row "set.$clients" "serve set alone, $clients conn. (÷ save loop)" "$save_rate"
  for mode in get list; do
    aim "$mode.$clients" "$(ratio "${figure[$mode.$clients.rps]}" "$nginx_rps")" 0.5 "÷ nginx"
    aim "$mode.$clients" "$(ratio 2000 "${figure[$mode.$clients.p99_us]}")" 1 "2 ms ÷ p99"
  done
  aim "mix.$clients" "$(ratio "${figure[mix.$clients.rps]}" "$nginx_rps")" 0.25 "÷ nginx"
done
row nginx.pinned "nginx, taskset -c 0,1, $connections conn." "${figure[nginx.pinned.rps]}"
row get.pinned "serve get, taskset -c 0,1 (÷ nginx)" "${figure[nginx.pinned.rps]}"
aim get.pinned "$(ratio "${figure[get.pinned.rps]}" "${figure[nginx.pinned.rps]}")" 0.35 "÷ nginx"
printf '| one client saving the state file in a loop (%s) | %s | | | | | 1 |\n' "$file_system" \
  "$(num "$save_rate")"
if at_least "$save_rate" "$free_fsync_rate"; then
  echo "(an fsync on $file_system costs next to nothing here: the sets' ratio to the loop says little)"
else
  aim "set.$connections" "$(ratio "${figure[set.$connections.rps]}" "$save_rate")" 8 "÷ save loop"
fi
echo "(serve answers POST /api; nginx cannot answer POST with a static file, so it is asked GET)"
echo
echo "| serve's resident memory, MB | before | after | first 1/3 | last 1/3 | growth |"
echo "|---|---:|---:|---:|---:|---:|"
for name in "${runs[@]}"; do
  printf '| %s | %s | %s | %s | %s | %s %% |\n' "$name" "$(mb "${figure[$name.rss_before]}")" \
    "$(mb "${figure[$name.rss_after]}")" "$(mb "${figure[$name.rss_first]}")" \
    "$(mb "${figure[$name.rss_last]}")" "${figure[$name.growth]}"
done

echo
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

if [ ${#short[@]} -gt 0 ]; then
  echo
  printf 'short of its aim: %s\n' "${short[@]}"
fi
if [ ${#failures[@]} -gt 0 ]; then
  echo >&2
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo
echo "passed: no errors, every reply 2xx and a success, memory growth under $max_growth %," \
  "no acknowledged registration lost"

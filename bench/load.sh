#!/usr/bin/env bash
# Load and crashes of `webapi-host serve`, everything on 127.0.0.1:
# 1. wrk (4 threads, CONNECTIONS connections) against serve for get, list, check, a set/list
#    mix and sets alone, each run beside the two references that answer the get reply's bytes:
#    nginx serving them as a file, and a bare Boost.Beast server (ovs_bare_server) with serve's
#    threads and keep-alive; get at MANY connections (1 000) beside the bare server at as many;
#    then get, list and check on two cores beside the bare server on the same two. The servers
#    and wrk sit on disjoint cores where the machine has them. Every run is repeated
#    REPETITIONS times, alternating, and each ratio is taken within its repetition;
#    After each repetition, one client saving the state file in a loop on the same file system:
#    the durable ceiling of one commit per set, which grouped commits are to beat, and with the
#    saves counted during the mix, the mix's bound; and the state file's text saved in a loop
#    with the folder's fsync overlapped (ovs_save_limit): the disk's limit for the pipelined
#    commits, which serve's commit cycle, as serve counts it, is set against;
# 2. crash.sh: kill -9 of serve in the middle of streams of registrations, after which the state
#    file must parse and hold every registration that was answered with success.
# Prints the figures and their ratios, then which goals are met; exits 1 on an error, a status
# other than 2xx, memory growth or a lost registration. Ratios are reported, never failed: they
# depend on the machine and on what else runs on it.
set -euo pipefail
usage="usage: load.sh BUILD_DIR [SECONDS [CONNECTIONS [REPETITIONS]]]"
build=${1:?$usage}
seconds=${2:-30}
connections=${3:-32}
repetitions=${4:-3}
many=1000 # connections of the crowded get, under serve's cap of 1 024
[[ $seconds =~ ^[1-9][0-9]*$ && $connections =~ ^[1-9][0-9]*$ && $repetitions =~ ^[1-9][0-9]*$ ]] || {
  echo "$usage" >&2
  exit 2
}
save_loop=$build/bin/ovs_save_loop
save_count=$build/bin/ovs_saves
save_limit=$build/bin/ovs_save_limit
bare=$build/bin/ovs_bare_server
free_fsync_rate=5000 # saves/s above which an fsync is taken to cost next to nothing
host=$build/bin/webapi-host
module=$build/lib/libwebapi-OVS.so
registrar=$build/lib/libtest_registrar.so
bench=$(cd "$(dirname "$0")" && pwd)
script=$bench/load.lua
# Resident memory may grow by this much per request answered between the first third of a run
# and its last, once the server's threads have stopped growing: a leak of 100 bytes a request
# fails it, the call pool's stacks and arenas settling do not.
max_bytes_per_request=16
ovs=KIVO.Core.Network.OVS

# Cores for the servers and for wrk, apart where there are enough; on two cores, the server's
# pair. A machine of fewer than four cores cannot keep them apart: nothing is pinned.
cores=$(nproc)
if [ "$cores" -ge 8 ]; then
  server_cores=0-3 client_cores=4-7 pair_cores=0,1
elif [ "$cores" -ge 4 ]; then
  server_cores=0,1 client_cores=2,3 pair_cores=0,1
else
  server_cores='' client_cores='' pair_cores=''
fi
pinned_to() { [ -z "$1" ] || echo taskset -c "$1"; }
read -ra server_pin <<<"$(pinned_to "$server_cores")"
read -ra client_pin <<<"$(pinned_to "$client_cores")"

# shellcheck source=bench/serve_lib.sh
. "$bench/serve_lib.sh"

# start_server PIN STATE LOG MODULE...: serve on a free port, under the command PIN (a taskset,
# or empty), with the options in serve_options; sets server_pid and url.
serve_options=()
start_server() {
  local pin=$1 state=$2 log=$3
  shift 3
  local modules=()
  for path in "$@"; do modules+=(--module "$path"); done
  # shellcheck disable=SC2086 # PIN is a command and its arguments
  start_serve "$work/serve.out" "$log" $pin "$host" serve "${modules[@]}" --listen 127.0.0.1:0 \
    --state "$state" --access-log off "${serve_options[@]}" || exit 1
  server_pid=$server
}

# start_bare PIN: the bare Beast server answering the get reply; sets bare_pid and bare_url.
start_bare() {
  local pin=$1 out=$work/bare.out
  # shellcheck disable=SC2086
  $pin "$bare" "$work/get.reply" >"$out" &
  bare_pid=$!
  pids+=("$bare_pid")
  local url port
  if await_url "$out" "$bare_pid" 100 'listening '; then
    bare_url=$url
    return 0
  fi
  echo "ovs_bare_server did not start" >&2
  exit 1
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" || true
}

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }

declare -A figure

# load NAME URL MODE [PATH]: the wrk run, on the client's cores, with clients connections
# (connections unless set); its figures go to figure[NAME.KEY].
load() {
  local name=$1 target=$2 line pair clients=${clients:-$connections}
  shift 2
  local threads=$((clients < 4 ? clients : 4))
  timeout $((seconds + 30)) "${client_pin[@]}" wrk -t "$threads" -c "$clients" \
    -d "${seconds}s" --latency -s "$script" "$target" -- "$@" >"$work/$name.wrk"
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

# load_serve NAME PID URL MODE: the wrk run against the serve at PID and URL, with its resident
# memory and threads sampled. The growth is judged from the last change of the thread count
# on (the call pool grows while sets wait), in bytes per request answered between the first
# third of that part and its last; a run whose threads changed in its last half is not judged.
load_serve() {
  local name=$1 pid=$2 target=$3 mode=$4 samples=$work/$1.rss sampler
  sample_rss "$pid" "$samples" &
  sampler=$!
  pids+=("$sampler")
  load "$name" "$target" "$mode"
  if ! kill "$sampler" 2>/dev/null; then
    echo "serve ended during the $name run:" >&2
    cat "$work/serve.log" >&2
    exit 1
  fi
  wait "$sampler" || true
  local count settled first last
  read -r count settled first last "figure[$name.rss_max]" _ _ "figure[$name.threads]" \
    < <(rss_thirds "$samples")
  if [ "$settled" -lt 3 ] || [ $((2 * settled)) -lt "$count" ]; then
    figure[$name.rss_first]=0 figure[$name.rss_last]=0 figure[$name.growth]=-
  else
    figure[$name.rss_first]=$first figure[$name.rss_last]=$last
    figure[$name.growth]=$(awk -v requests="${figure[$name.requests]}" -v count="$count" \
      -v settled="$settled" -v first="$first" -v last="$last" 'BEGIN {
        between = requests * (settled - int(settled / 3)) / count
        printf "%.2f", (last - first) * 1024 / between }')
  fi
  [ "${figure[$name.growth]}" = - ] || below "${figure[$name.growth]}" "$max_bytes_per_request" ||
    fail "$name: resident memory grew ${figure[$name.growth]} bytes a request from the first third to the last"
}

# nginx_config DIR PORT: the reference's own configuration, files and port, a worker a core of
# the servers'.
nginx_config() {
  local dir=$1 user=
  [ "$(id -u)" -ne 0 ] || user="user root;"
  cat <<CONF
daemon off;
$user
worker_processes ${server_count:-auto};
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
    "${server_pin[@]}" nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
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

PATH=$PATH:/usr/sbin # nginx, for a user whose path lacks it
# wrk's crowded run holds a file for each of its connections.
ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" = unlimited ] || [ "$(ulimit -n)" -ge $((many + 64)) ] || {
  echo "load.sh needs $((many + 64)) open files for wrk; the limit is $(ulimit -n)" >&2
  exit 2
}
for program in wrk nginx curl jq taskset; do
  command -v "$program" >/dev/null || {
    echo "load.sh needs $program" >&2
    exit 2
  }
done
case $server_cores in
0-3) server_count=4 ;;
0,1) server_count=2 ;;
*) server_count= ;;
esac

# The load: 16 services registered beside the module's own, so that list has a real answer;
# serve on the servers' cores and on the pair, each on a state file of its own; the crowded get
# on a serve of its own, so that what its thousand connections leave held is not counted as
# the other runs' memory.
state=$work/load.json
names=$(printf '"service-%02d",' $(seq 16))
for file in "$state" "$work/pair.json" "$work/isolated.json" "$work/crowded.json"; do
  "$host" call --module "$registrar" --state "$file" Test.Registrar register \
    "{\"names\": [${names%,}]}" >/dev/null
done
start_server "$(pinned_to "$pair_cores")" "$work/pair.json" "$work/pair.log" "$module"
pair_pid=$server_pid pair_url=$url
start_server "$(pinned_to "$server_cores")" "$work/crowded.json" "$work/crowded.log" "$module"
crowded_pid=$server_pid crowded_url=$url
serve_options=(--isolate)
start_server "$(pinned_to "$server_cores")" "$work/isolated.json" "$work/isolated.log" "$module"
isolated_pid=$server_pid isolated_url=$url
serve_options=()
start_server "$(pinned_to "$server_cores")" "$state" "$work/serve.log" "$module"
curl -s "$url" -H 'Content-Type: application/json' -d "{\"api\": \"$ovs\", \"method\": \"get\"}" \
  >"$work/get.reply"
idle_kb=$(rss_kb "$server_pid")
start_bare "$(pinned_to "$pair_cores")"
pair_bare_pid=$bare_pid pair_bare_url=$bare_url
start_bare "$(pinned_to "$server_cores")"
start_nginx "$work/get.reply"
echo "== $seconds s a run, $repetitions repetitions, $connections connections, $cores cores," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "$server_cores" ]; then
  echo "== servers on cores $server_cores (two-core runs on $pair_cores), wrk on $client_cores"
else
  echo "== $cores cores cannot keep the servers and wrk apart: nothing is pinned"
fi
# Sets that wait for their commits grow the call pool, and its threads the allocator's arenas,
# to their working size; the memory check judges what grows after. Not measured.
for target in "$url" "$pair_url"; do
  for mode in mix set mix; do load warm-up "$target" "$mode"; done
done

# The mix's saves, counted while it runs.
count_saves() {
  exec {saves_in}> >(exec "$save_count" "$state" >"$work/saves.$1")
  until grep -q watching "$work/saves.$1" 2>/dev/null; do sleep 0.05; done
}
modes=(get list check mix set)
pair_modes=(get list check)
for r in $(seq "$repetitions"); do
  load "nginx.$r" "$nginx_url" file /get.json
  load "bare.$r" "$bare_url" file /
  for mode in "${modes[@]}"; do
    [ "$mode" != mix ] || count_saves "$r"
    load_serve "$mode.$r" "$server_pid" "$url" "$mode"
    if [ "$mode" = mix ]; then
      exec {saves_in}>&-
      until grep -q saves= "$work/saves.$r" 2>/dev/null; do sleep 0.05; done
      figure[mix.$r.saves]=$(sed -n 's/^saves=//p' "$work/saves.$r")
    fi
  done
  load_serve "isolated.$r" "$isolated_pid" "$isolated_url" get
  clients=$many load "many_bare.$r" "$bare_url" file /
  clients=$many load "many.$r" "$crowded_url" get
  load "pair_bare.$r" "$pair_bare_url" file /
  for mode in "${pair_modes[@]}"; do load_serve "pair_$mode.$r" "$pair_pid" "$pair_url" "$mode"; done
  # The durable ceiling, on the file system of the state files.
  read -r _ _ "figure[loop.$r.rps]" < <("$save_loop" "$work/save.json" "$seconds" | tr '=' ' ' |
    awk '{ print $2, $4, $6 }')
  # The disk's limit for pipelined commits, on the text the sets left.
  cp "$state" "$work/limit.json"
  read -r _ _ "figure[limit.$r.rps]" < <("$save_limit" "$work/limit.json" "$seconds" | tr '=' ' ' |
    awk '{ print $2, $4, $6 }')
  # The mix's bound: each save as long as one of the loop's, each holding as many sets as the
  # mix's saves held on average; four requests of the mix to each set.
  figure[bound.$r.rps]=$(awk -v n="${figure[mix.$r.requests]}" -v saves="${figure[mix.$r.saves]}" \
    -v rate="${figure[loop.$r.rps]}" 'BEGIN { printf "%.1f", saves ? 4 * rate * n / 4 / saves : 0 }')
done
load_kb=0
for r in $(seq "$repetitions"); do
  for mode in "${modes[@]}"; do
    [ "${figure[$mode.$r.rss_max]}" -le "$load_kb" ] || load_kb=${figure[$mode.$r.rss_max]}
  done
done
stop "$server_pid"
stop "$pair_pid"
stop "$isolated_pid"
stop "$crowded_pid"
stop "$nginx_pid"
stop "$bare_pid"
stop "$pair_bare_pid"

file_system=$(stat -f -c %T "$work")

num() { awk -v n="$1" 'BEGIN { printf "%.0f", n }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
# spread VALUE...: "MIN MEDIAN MAX".
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { printf "%s %s %s\n", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }'
}
# ratios NAME REFERENCE [KEY]: the ratio of figure KEY (rps unless given) of each repetition of
# run NAME to the same repetition of REFERENCE (a run name, or a number), as "MIN MEDIAN MAX".
ratios() {
  local values=() r reference key=${3:-rps}
  for r in $(seq "$repetitions"); do
    reference=${figure[$2.$r.$key]:-$2}
    values+=("$(ratio "${figure[$1.$r.$key]}" "$reference")")
  done
  spread "${values[@]}"
}
# median NAME KEY: the median of figure[NAME.R.KEY] over the repetitions.
median() {
  local values=() r
  for r in $(seq "$repetitions"); do values+=("${figure[$1.$r.$2]}"); done
  spread "${values[@]}" | awk '{ print $2 }'
}
total() {
  local sum=0 r
  for r in $(seq "$repetitions"); do sum=$((sum + figure[$1.$r.$2])); done
  echo "$sum"
}
# range "MIN MEDIAN MAX": as the table gives it.
range() {
  local least middle most
  read -r least middle most <<<"$1"
  printf '%.3f (%.3f–%.3f)' "$middle" "$least" "$most"
}

mix_sets=$(awk -v n="$(total mix requests)" 'BEGIN { print n / 4 }')
mix_saves=$(total mix saves)
group=$(awk -v sets="$mix_sets" -v saves="$mix_saves" 'BEGIN { printf "%.1f", saves ? sets / saves : 0 }')
save_rate=$(median loop rps)

declare -A label=([get]="serve get" [list]="serve list" [check]="serve check"
  [mix]="serve set/list mix" [set]="serve sets alone, a new name each")
echo
echo "| run | requests/s | p50 ms | p99 ms | ÷ bare Beast, median (min–max) | ÷ nginx, median (min–max) |"
echo "|---|---:|---:|---:|---:|---:|"
row() {
  local name=$1 text=$2 bare_ref=$3
  printf '| %s | %s | %s | %s | %s | %s |\n' "$text" "$(num "$(median "$name" rps)")" \
    "$(ms "$(median "$name" p50_us)")" "$(ms "$(median "$name" p99_us)")" \
    "$(range "$(ratios "$name" "$bare_ref")")" "$(range "$(ratios "$name" nginx)")"
}
row nginx "nginx, GET of the file" bare
row bare "bare Beast server, fixed reply" bare
for mode in get list check mix set; do row "$mode" "${label[$mode]}" bare; done
row isolated "serve --isolate get (calls in child processes)" bare
row pair_bare "bare Beast server, two cores" pair_bare
for mode in "${pair_modes[@]}"; do row "pair_$mode" "${label[$mode]}, two cores" pair_bare; done
printf '| one client saving the state file in a loop (%s) | %s | | | | |\n' "$file_system" \
  "$(num "$save_rate")"
printf '| the mix'"'"'s bound from the loop and its saves | %s | | | | |\n' "$(num "$(median bound rps)")"
printf '| saves of the state file'"'"'s text, the folder'"'"'s fsync overlapped | %s | | | | |\n' \
  "$(num "$(median limit rps)")"
echo "(serve answers POST /api; nginx and the bare server answer GET with the same bytes)"
echo
echo "| get at $many connections | requests/s | p50 ms | p99 ms | p50 ÷ bare's, median (min–max) | p99 ÷ bare's, median (min–max) |"
echo "|---|---:|---:|---:|---:|---:|"
crowded_row() {
  printf '| %s | %s | %s | %s | %s | %s |\n' "$2" "$(num "$(median "$1" rps)")" \
    "$(ms "$(median "$1" p50_us)")" "$(ms "$(median "$1" p99_us)")" \
    "$(range "$(ratios "$1" many_bare p50_us)")" "$(range "$(ratios "$1" many_bare p99_us)")"
}
crowded_row many_bare "bare Beast server, fixed reply"
crowded_row many "serve get"
echo
echo "isolated get ÷ in-process get, each repetition's: $(range "$(ratios isolated get)")"
echo "the mix: $mix_saves saves for $(num "$mix_sets") sets, $group sets a save; ÷ its bound in" \
  "each repetition $(range "$(ratios mix bound)"); sets alone ÷ the save loop $(range "$(ratios set loop)")"
# What serve counted of its commit cycles, printed as it stopped: over the mix and the sets alone.
commit_cycles=$(sed -n 's/^webapi-host: commit cycles: //p' "$work/serve.log")
echo "serve's commit cycles, the mix and the sets alone with their warm-ups: ${commit_cycles:-none printed}"
echo
echo "| serve's resident memory | idle MB | max under load MB | first 1/3 MB | last 1/3 MB | threads | growth, bytes a request |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for r in $(seq "$repetitions"); do
  for mode in "${modes[@]}" "${pair_modes[@]/#/pair_}"; do
    name=$mode.$r
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$(mb "$idle_kb")" \
      "$(mb "${figure[$name.rss_max]}")" "$(mb "${figure[$name.rss_first]}")" \
      "$(mb "${figure[$name.rss_last]}")" "${figure[$name.threads]}" \
      "${figure[$name.growth]/-/not judged: threads grew late in the run}"
  done
done

# goal TEXT VALUE at_least|at_most BOUND: one line saying whether VALUE meets its goal.
goals=()
at_most() { at_least "$2" "$1"; }
goal() {
  local verdict=missed
  ! "$3" "$2" "$4" || verdict=met
  goals+=("$(printf '%-7s%s: %s (goal: %s %s)' "$verdict" "$1" "$2" "${3/_/ }" "$4")")
}
median_of() {
  local middle
  read -r _ middle _ <<<"$1"
  echo "$middle"
}
goal "get ÷ bare Beast, median" "$(median_of "$(ratios get bare)")" at_least 0.8
goal "list ÷ bare Beast, median" "$(median_of "$(ratios list bare)")" at_least 0.6
goal "check ÷ bare Beast, median" "$(median_of "$(ratios check bare)")" at_least 0.6
goal "get's p99 in ms, median" "$(ms "$(median get p99_us)")" at_most 0.5
goal "mix ÷ its bound, median" "$(median_of "$(ratios mix bound)")" at_least 0.6
if at_least "$save_rate" "$free_fsync_rate"; then
  goals+=("(an fsync on $file_system costs next to nothing here: the sets' ratio to the loop says little)")
else
  goal "sets alone ÷ save loop, least of the repetitions" "$(ratios set loop | cut -d' ' -f1)" at_least 15
  [ -z "$commit_cycles" ] || goal "serve's saves a second ÷ the overlapped saves', by its cycle" \
    "$(awk -v us="$(sed -n 's/.*cycle_us=\([0-9.]*\).*/\1/p' <<<"$commit_cycles")" \
      -v rate="$(median limit rps)" 'BEGIN { printf "%.3f", us ? 1e6 / us / rate : 0 }')" at_least 0.65
fi
goal "get at $many connections, p99 ÷ bare Beast's, median" \
  "$(median_of "$(ratios many many_bare p99_us)")" at_most 2
goal "get on two cores ÷ bare Beast on them, median" "$(median_of "$(ratios pair_get pair_bare)")" at_least 0.92
goal "list on two cores ÷ bare Beast on them, median" "$(median_of "$(ratios pair_list pair_bare)")" at_least 0.7
goal "check on two cores ÷ bare Beast on them, median" "$(median_of "$(ratios pair_check pair_bare)")" at_least 0.9
goal "resident memory, most under load ÷ idle" "$(ratio "$load_kb" "$idle_kb")" at_most 1.5
echo
printf '%s\n' "${goals[@]}"
echo
"$bench/crash.sh" "$build" || fail "an acknowledged registration was lost, or a state file broken, in a kill -9"
if [ ${#failures[@]} -gt 0 ]; then
  echo >&2
  printf 'FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo
echo "passed: no errors, every reply 2xx and a success, memory growth under" \
  "$max_bytes_per_request bytes a request, no acknowledged registration lost"

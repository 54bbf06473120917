# What the scripts that run `webapi-host serve` share, sourced by them: a work folder removed
# at exit with every process started, the failures collected, the start of serve and the wait
# for a server's address, and the sampling and judging of a server's resident memory.
#
# Sets work (a new folder), pids (the processes to end at exit) and failures.
# shellcheck shell=bash

work=$(mktemp -d)
pids=()
failures=()
page_kb=$(($(getconf PAGESIZE) / 1024))

# cleanup: every process of pids ended, the work folder removed.
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# fail TEXT: a failure, reported at the end.
fail() { failures+=("$*"); }

# below VALUE BOUND: whether VALUE (a decimal number) is less than BOUND.
below() { awk -v value="$1" -v bound="$2" 'BEGIN { exit !(value < bound) }'; }

# await_url FILE PID [TRIES [PREFIX]]: waits up to TRIES tenths of a second (default 100) for
# the line of FILE that starts with PREFIX (default the one with which serve gives its address),
# while process PID runs; sets url to the rest of the line and port to its port. Returns 1 when
# no such line came.
await_url() {
  local file=$1 pid=$2 tries=${3:-100} prefix=${4:-webapi-host serving }
  url=
  for _ in $(seq "$tries"); do
    url=$(sed -n "s/^$prefix//p" "$file" 2>/dev/null)
    if [ -n "$url" ]; then
      port=${url##*:}
      port=${port%%/*}
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# start_serve [--tries N] [--address-in FILE] OUT ERR COMMAND...: starts COMMAND, a
# `webapi-host serve` or a command that runs one (taskset, valgrind), in the background with its
# output to OUT and its errors to ERR, ends it at exit and waits for its address (await_url for
# N tenths of a second, default 100, on FILE, default OUT). Sets server to its pid, url and
# port. Returns 1, with ERR's text on standard error, when it did not start.
start_serve() {
  local tries=100 address_in=
  while :; do
    case $1 in
      --tries) tries=$2 ;;
      --address-in) address_in=$2 ;;
      *) break ;;
    esac
    shift 2
  done
  local out=$1 err=$2
  shift 2
  "$@" >"$out" 2>"$err" &
  server=$!
  pids+=("$server")
  await_url "${address_in:-$out}" "$server" "$tries" && return 0
  echo "webapi-host serve did not start:" >&2
  cat "$err" >&2
  return 1
}

# rss_kb PID: the resident memory of process PID in kB (VmRSS). It is read from the one short
# line of statm: bash reads longer files in pieces, and /proc/PID/status can change between them.
rss_kb() {
  local _ pages
  read -r _ pages _ <"/proc/$1/statm"
  echo $((pages * page_kb))
}

# sample_rss PID FILE: appends "RSS_KB THREADS" of PID to FILE every 0.2 s while it runs.
sample_rss() {
  local threads kb
  while threads=$(ls "/proc/$1/task" 2>/dev/null | wc -l) && kb=$(rss_kb "$1" 2>/dev/null); do
    echo "$kb $threads" >>"$2"
    sleep 0.2
  done
}

# rss_thirds FILE [all]: of the samples of sample_rss in FILE, "SAMPLES JUDGED FIRST_KB LAST_KB
# MAX_KB THREADS_MIN THREADS_MAX THREADS_LAST". JUDGED counts the samples from the last change of
# the thread count on (a server still growing its pools is not judged by its growth), or all of
# them with "all"; FIRST_KB and LAST_KB are the mean resident memory of the first third of those
# and of their last third (one sample each at least), MAX_KB the most of all samples.
rss_thirds() {
  awk -v all="${2:-}" '{ kb[NR] = $1; threads[NR] = $2; if ($1 > most) most = $1
         if (NR == 1 || $2 < least) least = $2; if ($2 > high) high = $2
         if (NR > 1 && $2 != threads[NR - 1] && all == "") from = NR }
    END { if (from == 0) from = 1
          n = NR - from + 1; third = int(n / 3); if (third < 1) third = 1
          for (i = 0; i < third; i++) { first += kb[from + i]; last += kb[NR - i] }
          printf "%d %d %.3f %.3f %d %d %d %d\n", NR, n, first / third, last / third, most, least, high, threads[NR] }' \
    "$1"
}

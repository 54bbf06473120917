#!/usr/bin/env bash
# run_test.sh RUN: the set-up of ./run as a user meets it, on a copy of the script in a
# folder of its own, with cmake, dpkg-query, apt-get and sudo replaced by stand-ins that log
# their arguments: the progress of each step (one updating line in a terminal, plain lines
# otherwise), the log a failed step names with its end, --sdk, --sysroot and check-module's file
# naming what does not exist, and ./run build.
set -euo pipefail
RUN=${1:?usage: run_test.sh RUN}
WORK=$(mktemp -d)
export FAKE_CALLS=$WORK/calls FAKE_STATE=$WORK/state
STARTED=()
# Whatever a case started and left running is stopped, on failure and on signals too.
stop_started() {
  keep_started
  [ ${#STARTED[@]} -eq 0 ] || kill -KILL "${STARTED[@]}" 2>/dev/null || true
  rm -rf "$WORK"
}
# keep_started: the processes the fakes started, as they wrote them down, kept in STARTED.
keep_started() {
  local pids
  mapfile -t pids < <(cat "$WORK"/state/*.pid 2>/dev/null)
  STARTED+=("${pids[@]}")
}
# fresh_state: an empty folder for what the fakes write down.
fresh_state() {
  keep_started
  rm -rf "$FAKE_STATE"
  mkdir "$FAKE_STATE"
}
trap stop_started EXIT
trap 'exit 130' INT TERM HUP
TREE=$WORK/tree
FAKES=$WORK/bin
mkdir -p "$TREE/cmake" "$FAKES"
cp "$RUN" "$TREE/run"
cp "$(dirname "$RUN")/cmake/as_root.sh" "$TREE/cmake/"
chmod +x "$TREE/run"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_in WHAT TEXT PART
expect_in() {
  [[ $2 == *"$3"* ]] || fail "$1 lacks \"$3\": $2"
}

# expect_not_in WHAT TEXT PART
expect_not_in() {
  [[ $2 != *"$3"* ]] || fail "$1 holds \"$3\": $2"
}

# cmake: configure succeeds unless FAKE_FAIL=configure; a build prints make's lines and a
# compiler error when FAKE_FAIL=build, waits when FAKE_FAIL=hang, and leaves a webapi-host that prints its arguments.
cat >"$FAKES/cmake" <<'FAKE'
#!/usr/bin/env bash
echo "cmake $*" >>"$FAKE_CALLS"
if [ "$1" = --build ]; then
  echo "[ 50%] Building CXX object src/CMakeFiles/webapi-OVS.dir/ovs_handler.cpp.o"
  if [ "${FAKE_FAIL:-}" = build ]; then
    echo "ovs_handler.cpp:1:1: error: a planted fault"
    exit 2
  fi
  if [ "${FAKE_FAIL:-}" = hang ]; then
    echo "[ 48%] Building CXX object bench/CMakeFiles/ovs_bench.dir/cases.cpp.o"
    touch "$FAKE_STATE/building"
    sleep 600
  fi
  mkdir -p "$2/bin"
  printf '#!/bin/sh\necho "webapi-host $*"\n' >"$2/bin/webapi-host"
  chmod +x "$2/bin/webapi-host"
  echo "[100%] Linking CXX shared library ../lib/libwebapi-OVS.so"
else
  echo "-- Configuring done"
  [ "${FAKE_FAIL:-}" != configure ] || { echo "CMake Error: a planted fault"; exit 1; }
fi
FAKE
# dpkg-query: every package installed but those in FAKE_MISSING.
cat >"$FAKES/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
for package in ${FAKE_MISSING:-}; do
  [ "${!#}" != "$package" ] || exit 1
done
echo 'install ok installed'
FAKE
cat >"$FAKES/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_CALLS"
echo "Reading package lists... (apt-get $1)"
FAKE
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$FAKES/sudo"
# node and npm for the node packages' set-up, which ./run test makes first.
printf '#!/usr/bin/env bash\necho "node $*" >>"$FAKE_CALLS"\n' >"$FAKES/node"
printf '#!/usr/bin/env bash\necho "npm $*" >>"$FAKE_CALLS"\nmkdir -p node_modules\n' >"$FAKES/npm"
mkdir -p "$TREE/tests/browser" "$TREE/tests/openapi"
echo '{}' | tee "$TREE/tests/browser/package-lock.json" >"$TREE/tests/openapi/package-lock.json"
# ctest: writes where it runs (its HOME, TMPDIR and signals ignored) to $FAKE_STATE/env, then
# prints ctest's lines for FAKE_CTEST: pass, fail (a test failing with its output), broken (no
# test run), or hang, which leaves a server running with its parent gone and a folder in TMPDIR,
# then waits.
cat >"$FAKES/ctest" <<'FAKE'
#!/usr/bin/env bash
echo "ctest $*" >>"$FAKE_CALLS"
echo $$ >"$FAKE_STATE/ctest.pid"
printf 'HOME=%s\nTMPDIR=%s\n%s\n' "$HOME" "$TMPDIR" "$(grep SigIgn /proc/self/status)" \
  >"$FAKE_STATE/env"
echo "Test project $PWD/build"
echo "    Start 1: Good.one"
echo "1/3 Test #1: Good.one # GetParam() = 1 .........   Passed    0.01 sec"
case "$FAKE_CTEST" in
pass | fail)
  echo "    Start 2: BrowserTest"
  echo "    Start 3: OpenApiDocument"
  if [ "$FAKE_CTEST" = fail ]; then
    echo "2/3 Test #2: BrowserTest .......................***Failed    0.20 sec"
    printf 'not ok 1 - the status card\n  expected: true\n\n'
  else
    echo "2/3 Test #2: BrowserTest .......................   Passed    0.20 sec"
  fi
  echo "3/3 Test #3: OpenApiDocument ...................   Passed    0.10 sec"
  echo
  if [ "$FAKE_CTEST" = fail ]; then
    printf '67%% tests passed, 1 tests failed out of 3\n\nThe following tests FAILED:\n'
    exit 8
  fi
  printf '100%% tests passed, 0 tests failed out of 3\n\nTotal Test time (real) =   0.31 sec\n'
  ;;
broken) echo "No tests were found!!!"; exit 1 ;;
hang)
  mkdir "$TMPDIR/server-folder"
  (sleep 600 & echo $! >"$FAKE_STATE/server.pid")
  echo "    Start 2: Slow.two"
  sleep 600 &
  echo $! >"$FAKE_STATE/wait.pid"
  wait
  ;;
esac
FAKE
chmod +x "$FAKES"/*

# fake_run [VAR=VALUE...] -- ARGS...: runs the copy with its output apart; sets status, out,
# err and calls.
fake_run() {
  local vars=()
  while [ "$1" != -- ]; do
    vars+=("$1")
    shift
  done
  shift
  : >"$FAKE_CALLS"
  fresh_state
  status=0
  env -u CI PATH="$FAKES:$PATH" "${vars[@]}" "$TREE/run" "$@" >"$WORK/out" 2>"$WORK/err" </dev/null ||
    status=$?
  out=$(cat "$WORK/out")
  err=$(cat "$WORK/err")
  calls=$(cat "$FAKE_CALLS")
}

# --sdk with a folder that does not exist: one line that says so.
fake_run -- package --sdk "$WORK/no-such-sdk"
[ "$status" -eq 2 ] || fail "--sdk of a missing folder: exit status $status"
[ "$err" = "./run: --sdk $WORK/no-such-sdk: no such folder" ] ||
  fail "--sdk of a missing folder: standard error is: $err"
[ -z "$calls" ] || fail "--sdk of a missing folder ran: $calls"

# A module file or a sysroot that is not there, and check-module without an SDK: one line each
# that says so, exit status 2, nothing run.
while IFS='|' read -r args expected; do
  read -ra argv <<<"$args"
  fake_run -- "${argv[@]}"
  [ "$status" -eq 2 ] || fail "${argv[*]}: exit status $status"
  [ "$err" = "$expected" ] || fail "${argv[*]}: standard error is: $err"
  [ -z "$calls" ] || fail "${argv[*]} ran: $calls"
done <<CASES
check-module $WORK/no-such.so --sdk $WORK|./run: check-module $WORK/no-such.so: no such file
check-module $TREE/run|./run check-module $TREE/run: --sdk DIR names the device SDK to check it against
package --sdk $WORK --sysroot $WORK/no-root|./run: --sysroot $WORK/no-root: no such folder
CASES

# ./run build, not in a terminal: a plain line a step, the tools' output in the log alone.
fake_run -- build
[ "$status" -eq 0 ] || fail "build: exit status $status: $err"
expect_in "build's calls" "$calls" "cmake --build build "
expect_in "build's progress" "$err" $'== configuring build/\n== building build/'
expect_not_in "build's progress" "$err" "Building CXX object"
expect_not_in "build's progress" "$err" $'\r'
expect_in "build's output" "$out" "built in build/"
expect_in "build's log" "$(cat "$TREE/build/run.log")" "Building CXX object"

# ./run demo builds only what it serves (the host, on which the module, its description and the
# stand-ins depend), then serves with the options given; ./run build builds everything.
fake_run -- demo --listen 127.0.0.1:9000
[ "$status" -eq 0 ] || fail "demo: exit status $status: $err"
[[ $calls$'\n' =~ cmake\ --build\ build\ -j\ [0-9]+\ --target\ webapi-host$'\n' ]] ||
  fail "demo's build is not of webapi-host alone: $calls"
[ "$out" = "webapi-host serve --isolate --listen 127.0.0.1:9000" ] || fail "demo served: $out"
fake_run -- build
expect_not_in "build's calls" "$calls" "--target"

# Missing packages are installed in a step of their own, apt-get's output in the log.
fake_run FAKE_MISSING=curl -- build
[ "$status" -eq 0 ] || fail "build with curl missing: exit status $status: $err"
expect_in "the install's calls" "$calls" "apt-get install -y -q --no-install-recommends curl"
expect_in "the install's progress" "$err" "== installing packages: curl"
expect_not_in "the install's progress" "$err" "Reading package lists"
expect_in "the install's log" "$(cat "$TREE/build/run.log")" "Reading package lists"

# A failed step is named, with the log's path and its last lines; a configure that failed
# builds nothing.
for step in configure build; do
  fake_run FAKE_FAIL=$step -- build
  [ "$status" -ne 0 ] || fail "a failed $step: exit status 0"
  expect_in "a failed $step's message" "$err" "failed (exit status $status); the end of $TREE/build/run.log:"
  expect_in "a failed $step's message" "$err" "a planted fault"
done
expect_in "a failed build's message" "$err" "./run: building build/ failed"

# In a terminal: one line, rewritten by each step and by the build's progress; CI=true keeps
# the plain lines.
if command -v script >/dev/null; then
  export FAKE_CALLS=$WORK/calls
  terminal=$(env -u CI TERM=xterm PATH="$FAKES:$PATH" script -qec "$TREE/run build" /dev/null)
  expect_in "the terminal's progress" "$terminal" $'\r\033[Kconfiguring build/\r\033[Kbuilding build/'
  expect_in "the terminal's progress" "$terminal" $'\r\033[Kbuilding build/ 50 %: ovs_handler.cpp'
  expect_not_in "the terminal's progress" "$terminal" "== "
  terminal=$(CI=true TERM=xterm PATH="$FAKES:$PATH" script -qec "$TREE/run build" /dev/null)
  expect_in "the progress under CI" "$terminal" "== building build/"
  expect_not_in "the progress under CI" "$terminal" $'\033[K'
else
  fail "script (util-linux) is missing: the terminal's progress is not tested"
fi

# ./run test shows each failure with its output as it happens, ctest's summary line and a
# verdict that says how to run one test again; ctest's own lines go to the log alone.
fake_run FAKE_CTEST=pass -- test
[ "$status" -eq 0 ] || fail "a passing test run: exit status $status: $err"
expect_in "a passing test run's progress" "$err" "== testing build/"
expect_in "a passing test run's output" "$out" "100% tests passed, 0 tests failed out of 3"
expect_in "a passing test run's verdict" "$out" "./run: 3 passed, 0 failed (browser and OpenAPI included); one again: ctest --test-dir build -R NAME --output-on-failure"
expect_not_in "a passing test run's output" "$out" "Passed"
expect_in "a passing test run's log" "$(cat "$TREE/build/run.log")" "1/3 Test #1: Good.one"
fake_run FAKE_CTEST=fail -- test
[ "$status" -eq 8 ] || fail "a failing test run: exit status $status"
[[ $out == *$'./run: BrowserTest: Failed\nnot ok 1 - the status card\n  expected: true\n'*"67% tests passed"* ]] ||
  fail "a failing test run does not show the failure with its output before the summary: $out"
expect_in "a failing test run's verdict" "$out" "./run: 2 passed, 1 failed (browser and OpenAPI included); one again: ctest --test-dir build -R BrowserTest --output-on-failure"
fake_run FAKE_CTEST=broken -- test
[ "$status" -ne 0 ] || fail "a test run that ran no test: exit status 0"
expect_in "a test run that ran no test" "$err" "./run: testing build/ failed"
expect_in "a test run that ran no test" "$err" "No tests were found"

# The tests run with a HOME and a TMPDIR of their own, gone once they ended, and with SIGINT and
# SIGQUIT at their default (an asynchronous command's are ignored unless given back).
fake_run FAKE_CTEST=pass -- test
tests_home=$(sed -n 's/^HOME=//p' "$FAKE_STATE/env")
tests_tmp=$(sed -n 's/^TMPDIR=//p' "$FAKE_STATE/env")
ignored=$(sed -n 's/^SigIgn:\s*//p' "$FAKE_STATE/env")
[ "$tests_home" != "$HOME" ] && [ "${tests_home%/*}" = "${tests_tmp%/*}" ] ||
  fail "the tests' HOME $tests_home and TMPDIR $tests_tmp are not in a folder of their own"
[ -n "$tests_tmp" ] && [ ! -e "${tests_tmp%/*}" ] || fail "the tests' folder is left: $tests_tmp"
[ -n "$ignored" ] && (((0x$ignored & 6) == 0)) || fail "the tests start with SIGINT or SIGQUIT ignored: $ignored"

# running PID: whether PID is a process still running (a zombie is not).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# await FILE: waits for a fake to write FILE; fails after a minute.
await() {
  local tries=0
  until [ -e "$1" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { fail "$1 never came"; return 1; }
    sleep 0.1
  done
}

# await_end PID: waits for PID to end; kills it after a minute.
await_end() {
  local tries=0
  while running "$1"; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { fail "process $1 did not end"; kill -KILL "$1"; return 1; }
    sleep 0.1
  done
}

# expect_cleaned_up WHAT: the interrupted tests' server stopped, their folder removed.
expect_cleaned_up() {
  local server
  server=$(cat "$FAKE_STATE/server.pid")
  ! running "$server" || fail "$1 left the tests' server $server running"
  [ ! -e "$(sed -n 's/^TMPDIR=//p' "$FAKE_STATE/env")" ] || fail "$1 left the tests' folder"
}

# An interrupt of ./run test in a pipe (the signal to run alone, as a CI runner sends it):
# the tests and the server they left with its parent gone are stopped, their folder removed.
fake_run_started() {
  export FAKE_CTEST=hang
  fresh_state
  # As an asynchronous command, it would start with SIGINT ignored.
  env --default-signal=INT -u CI PATH="$FAKES:$PATH" "$TREE/run" test >"$WORK/out" 2>"$WORK/err" \
    </dev/null &
  STARTED+=($!)
}
fake_run_started
if await "$FAKE_STATE/server.pid"; then
  kill -INT "${STARTED[-1]}"
  await_end "${STARTED[-1]}" || true
  status=0
  wait "${STARTED[-1]}" || status=$?
  [ "$status" -eq 130 ] || fail "an interrupted test run: exit status $status"
  expect_in "an interrupted test run" "$(cat "$WORK/err")" "./run: interrupted (testing build/)"
  expect_cleaned_up "an interrupted test run"
fi

# ./run test in a terminal: the progress line counts the tests done, a failure and the verdict
# are lines of their own; under CI, the same lines without the progress line.
if command -v script >/dev/null; then
  terminal=$(env -u CI TERM=xterm FAKE_CTEST=fail PATH="$FAKES:$PATH" \
    script -qec "$TREE/run test" /dev/null) || true
  expect_in "a test run's progress" "$terminal" $'\r\033[Ktesting build/ 1/3: Good.one'
  expect_in "a test run in a terminal" "$terminal" \
    $'\r\033[K./run: BrowserTest: Failed\r\nnot ok 1 - the status card\r\n  expected: true\r\n'
  expect_in "a test run in a terminal" "$terminal" $'\r\033[K67% tests passed, 1 tests failed out of 3\r\n./run: 2 passed, 1 failed'
  expect_not_in "a test run in a terminal" "$terminal" "Passed"
  terminal=$(CI=true TERM=xterm FAKE_CTEST=fail PATH="$FAKES:$PATH" \
    script -qec "$TREE/run test" /dev/null) || true
  expect_in "a test run under CI" "$terminal" $'== testing build/\r\n./run: BrowserTest: Failed\r\n'
  expect_in "a test run under CI" "$terminal" "./run: 2 passed, 1 failed"
  expect_not_in "a test run under CI" "$terminal" $'\033[K'
fi

# Ctrl-C in a terminal, during the tests and during a build: the same, and said.
if command -v script >/dev/null; then
  for when in tests build; do
    fresh_state
    ready=$FAKE_STATE/server.pid fake_fail=
    [ "$when" = tests ] || ready=$FAKE_STATE/building fake_fail=hang
    terminal=$({
      await "$ready" && printf '\003'
    } | env -u CI TERM=xterm FAKE_CTEST=hang FAKE_FAIL="$fake_fail" PATH="$FAKES:$PATH" \
      script -qec "$TREE/run test" /dev/null) || true
    if [ "$when" = tests ]; then
      expect_in "Ctrl-C during the tests" "$terminal" "./run: interrupted (testing build/)"
      expect_cleaned_up "Ctrl-C during the tests"
    else
      expect_in "Ctrl-C during a build" "$terminal" "./run: interrupted (building build/)"
    fi
  done
fi

# The usage lists build. A wrong command line is refused with status 2, its first line naming
# what was wrong, the usage below it, and nothing run.
fake_run -- help
expect_in "the usage" "$out" $'\n  build '
while IFS='|' read -r args first; do
  read -ra words <<<"$args"
  fake_run -- "${words[@]}"
  [ "$status" -eq 2 ] || fail "./run $args: exit status $status"
  [ "${err%%$'\n'*}" = "$first" ] || fail "./run $args: the first line is: ${err%%$'\n'*}"
  expect_in "./run $args" "$err" $'\nUsage: ./run COMMAND'
  [ -z "$calls" ] || fail "./run $args ran: $calls"
done <<'CASES'
frobnicate|./run: unknown command "frobnicate"
frobnicate --target ppc|./run: unknown command "frobnicate"
test --target arm|./run: --target arm: there is one target, ppc (the device's 32-bit big-endian PowerPC); without --target, this machine
build --target|./run: --target : there is one target, ppc (the device's 32-bit big-endian PowerPC); without --target, this machine
test --sdk /|./run: --sdk is for build, package and check-module, not test
package --sdk|./run: --sdk needs a folder
build --sysroot|./run: --sysroot needs a folder
test --verbose|./run: test takes no "--verbose"
CASES

[ "$failures" -eq 0 ] || exit 1
echo "run_test.sh: every case passed"

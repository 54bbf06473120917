#!/usr/bin/env bash
# run_test.sh RUN: the set-up of ./run as a user meets it, on a copy of the script in a
# folder of its own, with cmake, dpkg-query, apt-get and sudo replaced by stand-ins that log
# their arguments: the progress of each step (one updating line in a terminal, plain lines
# otherwise), the log a failed step names with its end, --sdk, --sysroot and check-module's file
# naming what does not exist, and ./run build.
set -euo pipefail
RUN=${1:?usage: run_test.sh RUN}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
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
# compiler error when FAKE_FAIL=build.
cat >"$FAKES/cmake" <<'FAKE'
#!/usr/bin/env bash
echo "cmake $*" >>"$FAKE_CALLS"
if [ "$1" = --build ]; then
  echo "[ 50%] Building CXX object src/CMakeFiles/webapi-OVS.dir/ovs_handler.cpp.o"
  if [ "${FAKE_FAIL:-}" = build ]; then
    echo "ovs_handler.cpp:1:1: error: a planted fault"
    exit 2
  fi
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
  export FAKE_CALLS=$WORK/calls
  : >"$FAKE_CALLS"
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

# The usage lists build; an unknown command gets the usage and status 2.
fake_run -- help
expect_in "the usage" "$out" $'\n  build '
fake_run -- no-such-command
[ "$status" -eq 2 ] || fail "an unknown command: exit status $status"
expect_in "an unknown command's answer" "$err" "Usage: ./run COMMAND"

[ "$failures" -eq 0 ] || exit 1
echo "run_test.sh: every case passed"

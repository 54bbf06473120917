#!/usr/bin/env bash
# lint_test.sh [ROOT]: `./run lint` on a copy of the tree at ROOT, with a fault for each of its
# tools planted in src/, must fail, each tool naming the file of its fault. `./run lint` runs it
# once the tree itself passed, so that what fails the copy is what was planted.
set -euo pipefail
root=$(realpath "${1:-$(dirname "$0")/../..}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/tree
mkdir "$copy"
(cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -C "$copy" -xf -

planted=src/ovs_handler.cpp
# For clang-format the spacing, for clang-tidy the 0 as a pointer, for cppcheck the index past
# the array.
cat >>"$copy/$planted" <<'CODE'
int   PlantedFaults();
int PlantedFaults() {
  const int values[2] = {1, 2};
  const char* none = 0;
  return values[2] + (none == nullptr ? 1 : 0);
}
CODE
git -C "$copy" init -q
git -C "$copy" add -A

status=0
OVS_LINT_UNDER_TEST=1 "$copy/run" lint >"$work/lint.log" 2>&1 || status=$?
failed=false
if [ "$status" -eq 0 ]; then
  echo "FAIL: ./run lint passed a tree with faults planted in $planted" >&2
  failed=true
fi
for finding in 'clang-format-violations' 'modernize-use-nullptr' 'arrayIndexOutOfBounds'; do
  if ! grep -q "$planted:[0-9]*:[0-9]*: .*$finding" "$work/lint.log"; then
    echo "FAIL: ./run lint did not report $finding in $planted" >&2
    failed=true
  fi
done
if $failed; then
  echo "--- the lint run's output:" >&2
  cat "$work/lint.log" >&2
  exit 1
fi
echo "lint_test: each tool reported its fault planted in $planted"

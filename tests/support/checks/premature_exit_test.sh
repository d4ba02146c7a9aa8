#!/usr/bin/env bash
# How ctest judges a test binary through run_case.sh: passed, skipped and
# failed cases as they are, and a binary that ends in the middle of a case
# with exit code 0 as a failure.
#   premature_exit_test.sh <run_case.sh> <premature_exit binary>
set -uo pipefail
run_case=$1 binary=$2
status=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() { echo "FAIL: $*"; status=1; }

# filter, expected exit (0 or nonzero), a line the output must hold
while read -r filter expect line; do
  "$run_case" "$binary" --gtest_filter="$filter" >"$out" 2>&1
  rc=$?
  if [ "$expect" = 0 ] && [ "$rc" -ne 0 ]; then fail "$filter: exit $rc, expected 0"; cat "$out"; fi
  if [ "$expect" != 0 ] && [ "$rc" -eq 0 ]; then fail "$filter: exit 0, expected a failure"; cat "$out"; fi
  if ! grep -F -e "$line" "$out" >/dev/null; then fail "$filter: no line \"$line\""; cat "$out"; fi
done <<'CASES'
Ends.Passes 0 [  PASSED  ] 1 test.
Ends.IsSkipped 0 [  SKIPPED ] 1 test
Ends.Fails 1 [  FAILED  ] 1 test
Ends.ExitsInTheMiddle 1 ended before its tests ran to their end (exit code 0)
Ends.QuitsInTheMiddle 1 ended before its tests ran to their end (exit code 0)
Ends.Passes:Ends.ExitsInTheMiddle 1 ended before its tests ran to their end
CASES

# Without it the early end passes: the check above is what catches it.
"$binary" --gtest_filter=Ends.ExitsInTheMiddle >"$out" 2>&1 || fail "the binary alone did not exit 0"
exit $status

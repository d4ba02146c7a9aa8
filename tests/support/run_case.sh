#!/bin/sh
# Runs a test binary for ctest: a binary that ends before its tests ran to
# their end (an exit in the middle of a test, whatever its exit code) fails.
#   run_case.sh <program> [arguments]
# The test framework makes the file named by TEST_PREMATURE_EXIT_FILE and
# removes it once every test has run; it is made here first, so a binary that
# ends before the tests begin leaves it too. Listing the tests runs as it is.
for a in "$@"; do
  case $a in --gtest_list_tests) exec "$@" ;; esac
done
file=$(mktemp "${TMPDIR:-/tmp}/domora-test-end.XXXXXX") || exit 1
TEST_PREMATURE_EXIT_FILE=$file "$@"
rc=$?
if [ -e "$file" ]; then
  rm -f "$file"
  echo "run_case: the test binary ended before its tests ran to their end (exit code $rc)" >&2
  [ "$rc" -eq 0 ] && rc=1
  exit "$rc"
fi
exit "$rc"

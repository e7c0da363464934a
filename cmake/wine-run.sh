#!/usr/bin/env bash
# Runs a Windows program under Wine in the test run's prefix (created by scripts/wine-prefix).
: "${PRAVEX_BUILD_DIR:?PRAVEX_BUILD_DIR must name the build folder}"
BUILD_DIR=$PRAVEX_BUILD_DIR
. "$(dirname "$0")/../scripts/wine-env"

# Now and then, in a full parallel run, Wine's own loader dies of SIGSEGV as a program exits,
# after the program has finished (its last line printed, its checks all passed). A fault of the
# program itself ends as a Windows exception with an exception code, never as a signal. Such a
# run is repeated once, whole, and says so; any other failure stands as it is.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
wine "$@" | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" -ge 128 ] && grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "wine-run: Wine ended the program with signal $((status - 128)) after every test had passed;" \
       "running it once more"
  wine "$@"
  status=$?
fi
exit "$status"

#!/usr/bin/env bash
# Runs a Windows program under Wine in the test run's prefix (created by scripts/wine-prefix).
: "${PRAVEX_BUILD_DIR:?PRAVEX_BUILD_DIR must name the build folder}"
BUILD_DIR=$PRAVEX_BUILD_DIR
. "$(dirname "$0")/../scripts/wine-env"

# Now and then, in a full parallel run, Wine's own loader dies of SIGSEGV as a program exits,
# after the program has finished (its last line printed, its checks all passed). A fault of the
# program itself ends as a Windows exception with an exception code, never as a signal. Such a
# run is repeated once, whole, and says so; any other failure stands as it is.
#
# The program's output goes to a file, not to the runner's pipe: under Wine every process the
# program starts inherits it (a second process of a claim test, a service Wine starts on demand),
# and the runner would wait for the last of them to let go of a pipe, not for the program.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
run() {
  : >"$out"
  : >"$err"
  wine "$@" >"$out" 2>"$err" </dev/null &
  local program=$!
  # Shown as it comes, so that a program the runner stops for taking too long shows how far it got.
  tail -n +1 -s 0.1 -f --pid="$program" "$out" &
  local shown=$!
  wait "$program"
  status=$?
  wait "$shown"
  cat "$err" >&2
}
run "$@"
if [ "$status" -ge 128 ] && grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "wine-run: Wine ended the program with signal $((status - 128)) after every test had passed;" \
       "running it once more"
  run "$@"
fi
exit "$status"

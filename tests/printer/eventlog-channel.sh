#!/usr/bin/env bash
# Runs the event-log test program with Wine's "eventlog" channel on and checks that the printer's
# first status reached ReportEventW: "PAPER_OK" (20003), then "CLOSED" (20016), once each.
# Usage: eventlog-channel.sh <wine-run.sh> <program.exe>
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT
WINEDEBUG=+eventlog "$1" "$2" 2>"$out"
rc=$?
grep -v ':eventlog:' "$out" >&2
[ "$rc" -eq 0 ] || exit "$rc"
lines=$(grep ':eventlog:ReportEventW' "$out" | sed 's/^.*ReportEventW //')
expected=$'L"PAPER_OK"\nL"CLOSED"'
if [ "$lines" != "$expected" ]; then
  printf 'ReportEventW saw:\n%s\nexpected:\n%s\n' "$lines" "$expected" >&2
  exit 1
fi
echo "ReportEventW saw the first status's two entries"

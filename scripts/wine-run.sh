#!/usr/bin/env bash
# Runs a Windows program under wine for ctest (CMAKE_CROSSCOMPILING_EMULATOR
# of scripts/test-windows.sh) and passes on its output and exit code. The
# output goes through a file: wine's own processes keep a pipe they inherit
# open seconds after the program has ended, and ctest would wait for them.
set -u
output=$(mktemp)
"${WINE:-/usr/lib/wine/wine64}" "$@" >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit $status

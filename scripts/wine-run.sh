#!/usr/bin/env bash
# Runs a Windows program under wine for ctest (CMAKE_CROSSCOMPILING_EMULATOR
# of scripts/test-windows.sh) and passes on its output and exit code. The
# output goes through a file: wine's own processes keep a pipe they inherit
# open seconds after the program has ended, and ctest would wait for them.
# Standard input is a terminal of its own (script(1)), 80 by 25: wine gives a
# program a console only when it starts from a terminal, and the console
# tests need one.
set -u
output=$(mktemp)
command=$(printf '%q ' "${WINE:-/usr/lib/wine/wine64}" "$@")
script -qec "stty cols 80 rows 25; $command >$(printf '%q' "$output") 2>&1" /dev/null </dev/null >/dev/null 2>&1
status=$?
cat "$output"
rm -f "$output"
exit $status

#!/usr/bin/env bash
# Builds velm and runs every test, unit and end-to-end, then checks the
# Debian package (scripts/check-package.sh). With CI=true it also
# treats warnings as errors, runs the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer (VELM_SANITIZE_RUN=1 asks
# for that run outside CI too), and then cross-builds the Windows program
# and tests it under wine (scripts/test-windows.sh; VELM_WINDOWS_RUN=1 asks
# for it outside CI).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The house rules first: they take seconds and say exactly which line breaks them.
scripts/check-includes.py
scripts/check-format.sh

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

run_suite() {
  local build=$1
  shift
  cmake -S . -B "$build" -G Ninja -DVELM_WERROR="$werror" "$@" >/dev/null
  cmake --build "$build" -j"$jobs"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300
}

run_suite build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo
# velm as users install it: the Debian package, installed, tried and removed.
scripts/check-package.sh build/main

if [ "${CI:-}" = "true" ] || [ "${VELM_SANITIZE_RUN:-}" = "1" ]; then
  echo "== again under AddressSanitizer + UndefinedBehaviorSanitizer =="
  export ASAN_OPTIONS=abort_on_error=1:detect_stack_use_after_return=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVELM_SANITIZE=ON -DVELM_BENCH=OFF
fi

if [ "${CI:-}" = "true" ] || [ "${VELM_WINDOWS_RUN:-}" = "1" ]; then
  echo "== the Windows build, cross-compiled and tested under wine =="
  VELM_WERROR=$werror scripts/test-windows.sh
fi

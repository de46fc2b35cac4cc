#!/usr/bin/env bash
# Every C++ file of the project as .clang-format writes it (templates that
# CMake fills in are not C++ until then); names each file
# that differs. `scripts/check-format.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
differing=()
for file in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    differing+=("$file")
  fi
done
if [ ${#differing[@]} -ne 0 ]; then
  printf '%s differs from .clang-format\n' "${differing[@]}"
  echo "Run scripts/check-format.sh --fix to format them."
  exit 1
fi

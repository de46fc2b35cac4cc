#!/usr/bin/env bash
# Runs the benchmarks of bench/, each comparing velm with a named peer in the
# same run, one after another, and prints one table of how each compares
# with its goal. Installs the peers first (wrk, bsdtar from
# libarchive-tools) and builds the benchmarks in build/main
# (VELM_BUILD_FOLDER). Each runs as its source describes, with its own
# defaults; all of them take about five minutes on two cores, after the build.
#
# Usage: scripts/bench.sh [benchmark...]   (all of them when none is named)
# Exit status: 0 when every benchmark ran and met its goals, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELM_BUILD_FOLDER:-build/main}
known=()
for source in bench/*.cpp; do
  known+=("$(basename "$source" .cpp)")
done

names=("$@")
[ ${#names[@]} -gt 0 ] || names=("${known[@]}")
for name in "${names[@]}"; do
  if [[ " ${known[*]} " != *" $name "* ]]; then
    echo "bench: no benchmark \"$name\"; there are: ${known[*]}" >&2
    exit 1
  fi
done

scripts/install-deps.sh wrk libarchive-tools
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${names[@]/#/velm_bench_}"
# The Windows start-up benchmark times the Windows build under wine.
if [[ " ${names[*]} " == *" windows_startup "* ]] && [ ! -f build/windows/velm/bench/velm_bench_trivial.exe ]; then
  scripts/test-windows.sh
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

rows=("benchmark | compared | measured | goal | verdict")
all_met=yes
for name in "${names[@]}"; do
  program="$build/bench/velm_bench_$name"
  echo "== velm_bench_$name"
  status=0
  # Into a file rather than a pipe: whatever a failed benchmark left running
  # must not hold the table back.
  timeout --kill-after=10 600 "$program" >"$logs/$name" 2>&1 || status=$?
  cat "$logs/$name"
  goals=$(grep '^goal | ' "$logs/$name" || true)
  while IFS= read -r line; do
    [ -n "$line" ] && rows+=("$name | ${line#goal | }")
  done <<<"$goals"
  if [ -z "$goals" ] || { [ "$status" -ne 0 ] && ! grep -q ' | MISSED$' <<<"$goals"; }; then
    why=$(grep -v '^goal | ' "$logs/$name" | tail -n 1)
    [ "$status" -eq 124 ] && why="no answer in 600 s"
    rows+=("$name | did not finish (exit status $status) | - | - | FAILED: ${why:-no output}")
  fi
  if [ -z "$goals" ] || [ "$status" -ne 0 ] || grep -q ' | MISSED$' <<<"$goals"; then
    all_met=no
  fi
done

echo
echo "velm against its peers, each in the same run"
printf '%s\n' "${rows[@]}" | awk -F ' [|] ' '
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) }
    if (NF > columns) columns = NF }
  END {
    for (r = 1; r <= NR; r++) {
      line = ""
      for (i = 1; i <= columns; i++) line = line sprintf("%-" width[i] "s  ", cell[r, i])
      sub(/ +$/, "", line)
      print line
      if (r == 1) { rule = line; gsub(/./, "-", rule); print rule }
    }
  }'
[ "$all_met" = yes ]

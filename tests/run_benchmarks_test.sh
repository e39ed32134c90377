#!/usr/bin/env bash
# Checks the benchmark runner (scripts/run-benchmarks, given as the argument) against build
# folders of stand-in benchmarks: its exit status and what it names, case by case.
set -u
runner=${1:?the benchmark runner}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A stand-in benchmark `name` in the build folder `folder` that runs the shell text `body`.
stub() {
  mkdir -p "$work/$1/bench/group"
  printf '#!/bin/sh\n%s\n' "$3" >"$work/$1/bench/group/$2"
  chmod +x "$work/$1/bench/group/$2"
}

stub passing bench_a 'echo "BM_a 1 ms"'
stub passing bench_b 'echo "BM_b 2 ms"'
stub crashing bench_a 'exit 3'
stub crashing bench_b 'echo "BM_b ran after the crash"'
stub erring bench_a 'echo "BM_a ERROR OCCURRED: '"'"'lost'"'"'"'
stub erring bench_b 'echo "BM_b 2 ms"'
mkdir -p "$work/empty/bench"

failures=0
# folder | exit status expected | text the output must hold
while IFS='|' read -r folder expected text; do
  output=$(bash "$runner" "$work/$folder" 2>&1)
  status=$?
  if [ "$status" -ne "$expected" ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "case $folder: exit status $status (expected $expected), output without \"$text\":"
    echo "$output"
    failures=$((failures + 1))
  fi
done <<'CASES'
passing|0|bench: 2 benchmark(s) ran
crashing|1|bench_a (exit status 3)
crashing|1|BM_b ran after the crash
erring|1|bench: 1 of 2 benchmark(s) failed:
erring|1|bench_a (exit status 0)
empty|1|bench: no benchmark in
CASES
exit "$failures"

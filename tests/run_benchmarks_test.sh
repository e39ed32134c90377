#!/usr/bin/env bash
# Checks the benchmark runner (scripts/run-benchmarks, given as the first argument) against build
# folders of stand-in benchmarks: its exit status and what it names, case by case. The second
# argument, when given, is a program on Google Benchmark's own main with a run that reports an
# error, which the runner must see in each output format.
set -u
runner=${1:?the benchmark runner}
erring_program=${2:-}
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
# The error as the JSON and CSV formats report it, on the standard output.
stub erring_json bench_a 'printf "%s\n" "{" "  \"benchmarks\": [" "    {" "      \"name\": \"BM_a\"," \
  "      \"error_occurred\": true," "      \"error_message\": \"lost\"" "    }" "  ]" "}"'
stub erring_csv bench_a 'printf "%s\n" "name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message" \
  "\"BM_ok\",10,1,1,ns,,,,," "\"BM_a\",,,,,,,,true,\"lost\""'
# Clean runs in those formats, a label that reads "true" among them.
stub passing_json bench_a 'printf "%s\n" "{" "  \"benchmarks\": [" "    {" "      \"name\": \"BM_a\"," \
  "      \"label\": \"error_occurred true\"" "    }" "  ]" "}"'
stub passing_csv bench_a 'printf "%s\n" "name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message" \
  "\"BM_a\",10,1,1,ns,,,\"true\",,"'
# The error only in the report file the runner asks for.
stub erring_report bench_a 'for option in "$@"; do case "$option" in --benchmark_out=*)
  printf "{\"benchmarks\": [{\"name\": \"BM_a\", \"error_occurred\": true}]}\n" >"${option#--benchmark_out=}";;
  esac; done; echo "BM_a 1 ms"'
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
erring_json|1|bench_a (exit status 0)
erring_csv|1|bench_a (exit status 0)
passing_json|0|bench: 1 benchmark(s) ran
passing_csv|0|bench: 1 benchmark(s) ran
erring_report|1|bench_a (exit status 0)
CASES

# A real program: its error is seen in every format, on the standard output and in a report
# file the options name.
if [ -n "$erring_program" ]; then
  mkdir -p "$work/real/bench"
  cp "$erring_program" "$work/real/bench/bench_real"
  while IFS='|' read -r options; do
    # shellcheck disable=SC2086 # the options are words
    output=$(bash "$runner" "$work/real" $options 2>&1)
    status=$?
    if [ "$status" -ne 1 ] || ! grep -qF "bench_real (exit status 0)" <<<"$output"; then
      echo "real program with options \"$options\": exit status $status (expected 1):"
      echo "$output"
      failures=$((failures + 1))
    fi
  done <<CASES

--benchmark_format=json
--benchmark_format=csv
--benchmark_format=json --benchmark_out=$work/named.json
--benchmark_format=json --benchmark_out=$work/named.csv --benchmark_out_format=csv
CASES
fi
exit "$failures"

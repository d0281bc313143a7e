#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS seconds each (default 60), starting
# from its seed corpus under fuzz/corpus/. New inputs go to a scratch
# directory, so the committed corpus stays as it is; a failing input is kept
# as build/fuzz/<target>-crash-*. Build first: cmake --preset fuzz &&
# cmake --build --preset fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
status=0
for target in order_fragment export_calls result_text; do
  scratch=$(mktemp -d)
  log=build/fuzz/$target.log
  echo "fuzzing $target for ${seconds}s"
  if build/fuzz/fuzz/tvx_fuzz_$target -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/$target-" "$scratch" "fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added))' "$log" || true
  else
    echo "fuzz target $target failed:"
    tail -n 60 "$log"
    status=1
  fi
  rm -rf "$scratch"
done
exit $status

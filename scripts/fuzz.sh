#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS seconds (default 60), all of them
# at once, each from its seed corpus under fuzz/corpus/. New inputs go to a
# scratch directory, so the committed corpus stays as it is; a failing input
# is kept as build/fuzz/<target>-crash-*. Build first: cmake --preset fuzz &&
# cmake --build --preset fuzz
#
# The export-sequence target is bound by the engine's work per connection
# (each export opens the file and parses its schema), so it runs in
# libFuzzer's fork mode on several cores, sharing one corpus:
# TVX_FUZZ_WORKERS of them (default: 6, at most the cores there are).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cores=$(nproc)
workers=${TVX_FUZZ_WORKERS:-$((cores < 6 ? cores : 6))}
# The targets run side by side, each with its own log and summary, which are
# printed in this order once all have finished.
fuzz_target() {
  local target=$1 scratch log summary start end runs
  scratch=$(mktemp -d)
  log=build/fuzz/$target.log
  summary=build/fuzz/$target.summary
  local options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="build/fuzz/$target-")
  # The database-file target's inputs hold SQL: its dictionary; a call that
  # runs away is reported by the target or by libFuzzer, not waited for.
  [ "$target" = database_file ] &&
    options+=(-dict=fuzz/database_file.dict -max_len=4096 -timeout=100)
  if [ "$target" = export_calls ] && ((workers > 1)); then
    options+=(-fork="$workers")
    echo "fuzzing $target for ${seconds}s, $workers workers" >"$summary"
  else
    echo "fuzzing $target for ${seconds}s" >"$summary"
  fi
  start=$(date +%s.%N)
  if build/fuzz/fuzz/tvx_fuzz_$target "${options[@]}" "$scratch" "fuzz/corpus/$target" >"$log" 2>&1; then
    end=$(date +%s.%N)
    if grep -q '^stat::number_of_executed_units' "$log"; then
      grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added))' "$log" >>"$summary"
    else
      # Fork mode: the last progress line counts the executions of all workers.
      runs=$(grep -E '^#[0-9]+:' "$log" | tail -n 1 | sed -E 's/^#([0-9]+):.*/\1/')
      awk -v runs="${runs:-0}" -v start="$start" -v end="$end" -v w="$workers" 'BEGIN {
        t = end - start
        printf "executions: %d in %.0f s: %.0f a second (%.0f a worker)\n", runs, t, runs / t, runs / t / w }' >>"$summary"
    fi
    rm -rf "$scratch"
  else
    { echo "fuzz target $target failed:"; tail -n 60 "$log"; } >>"$summary"
    rm -rf "$scratch"
    return 1
  fi
}

targets=(order_fragment export_calls result_text database_file)
pids=()
for target in "${targets[@]}"; do
  fuzz_target "$target" &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "build/fuzz/${targets[$i]}.summary"
done
exit $status

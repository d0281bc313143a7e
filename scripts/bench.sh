#!/usr/bin/env bash
# Builds the optimised benchmarks (no sanitizers) and runs them: every family
# against its floor and its raw-engine baseline, the settings, the scale runs
# and the peak memory of a large text. Summary tables close each part.
#   scripts/bench.sh            everything
#   scripts/bench.sh 'Family/'  only the benchmarks whose names match
#   scripts/bench.sh 'Durability/'  the write families under each durability
#                               setting the library was chosen against
# REPS (default 9) sets the repetitions and MIN_TIME (default 0.1) the seconds
# of each; the repetitions of all benchmarks are interleaved and the medians
# reported. JSON=FILE also writes Google Benchmark's JSON report there (what
# scripts/figures.py draws). The run is pinned to one CPU (the last;
# TVX_BENCH_CPU picks another) so that a busy machine moves the numbers
# less. The first run generates the scale files (about 25 s; 1.6 GB under
# build/bench with the working copies).
set -euo pipefail
out=()
[ -z "${JSON:-}" ] || out=(--benchmark_out="$(realpath -m "$JSON")" --benchmark_out_format=json)
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench
bin=build/bench/bench
cpu=${TVX_BENCH_CPU:-$(($(nproc) - 1))}
filter=${1:-.}
# The write families under each durability setting are a program of their
# own (tvx_bench_durability), run for 'Durability/' and for everything.
programs=(tvx_bench)
case "$filter" in
  .) programs+=(tvx_bench_durability) ;;
  Durability*) programs=(tvx_bench_durability) ;;
esac
for program in "${programs[@]}"; do
  taskset -c "$cpu" "$bin/$program" --benchmark_filter="$filter" \
    --benchmark_repetitions="${REPS:-9}" --benchmark_min_time="${MIN_TIME:-0.1}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "${out[@]}"
done
if [ "$filter" = . ] || [[ memory =~ $filter ]]; then
  taskset -c "$cpu" "$bin/tvx_memory"
fi

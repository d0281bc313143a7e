#!/usr/bin/env bash
# Instructions per call, counted by callgrind, for the benchmark calls whose
# names match a pattern: repeatable whatever else the machine is doing.
#   scripts/instructions.sh 'Settings/schema load' [calls]
# Expects the bench build (scripts/bench.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
pattern=${1:-.}
calls=${2:-50}
bin=build/bench/bench/tvx_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" \
  "$bin" --instructions="$pattern" --calls="$calls" >/dev/null 2>"$out/log" ||
  { cat "$out/log" >&2; exit 1; }
printf '%-60s %14s\n' "call" "instructions"
for f in $(ls -v "$out"/cg.*.* 2>/dev/null); do
  name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  [ "$name" = "(warm-up)" ] && continue
  total=$(sed -n 's/^totals: //p' "$f" | awk '{print $1}')
  printf '%-60s %14d\n' "$name" $((total / calls))
done

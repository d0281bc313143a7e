#!/usr/bin/env bash
# Instructions per call, counted by callgrind, for the benchmark calls whose
# names match a pattern: repeatable whatever else the machine is doing.
#   scripts/instructions.sh 'Settings/schema load' [calls]
# Expects the bench build (scripts/bench.sh builds it). BIN picks another
# program (build/bench/bench/tvx_bench_durability, or the bench build of
# another preset). SPLIT=1 adds the instructions of the engine's opens
# (sqlite3_open, _v2) and closes (sqlite3_close, _v2) within each call and
# the number of opens, for scripts/figures.py parts.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern=${1:-.}
calls=${2:-50}
bin=${BIN:-build/bench/bench/tvx_bench}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" \
  "$bin" --instructions="$pattern" --calls="$calls" >/dev/null 2>"$out/log" ||
  { cat "$out/log" >&2; exit 1; }
split=${SPLIT:-}
if [ -n "$split" ]; then
  printf '%-60s %14s %10s %10s %6s\n' "call" "instructions" "open" "close" "opens"
else
  printf '%-60s %14s\n' "call" "instructions"
fi
for f in $(ls -v "$out"/cg.*.* 2>/dev/null); do
  name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  [ "$name" = "(warm-up)" ] && continue
  total=$(sed -n 's/^totals: //p' "$f" | awk '{print $1}')
  if [ -n "$split" ]; then
    # Inclusive counts of the engine's entry points; none calls another.
    read -r open close < <(callgrind_annotate --inclusive=yes --threshold=100 "$f" 2>/dev/null |
      awk '{gsub(",", "", $1)}
           $0 ~ /:sqlite3_open(_v2)? / {o += $1}
           $0 ~ /:sqlite3_close(_v2)? / {c += $1}
           END {print o + 0, c + 0}')
    # How many connections: the calls to the open functions.
    opens=$(awk '/^c?fn=\([0-9]+\)/ {
                   id = $1; sub(/^c?fn=/, "", id); if (NF > 1) names[id] = $2
                   if ($1 ~ /^cfn/) target = names[id] }
                 /^calls=/ { if (target ~ /^sqlite3_open(_v2)?$/) { split($1, c, "="); n += c[2] }
                             target = "" }
                 END { print n + 0 }' "$f")
    printf '%-60s %14d %10d %10d %6d\n' "$name" $((total / calls)) $((open / calls)) \
      $((close / calls)) $((opens / calls))
  else
    printf '%-60s %14d\n' "$name" $((total / calls))
  fi
done

#!/usr/bin/env bash
# The benchmarks on three engines side by side, in one run: the system's
# libsqlite3 (the bench preset), the bundled amalgamation with Debian's
# options (bench-bundled-debian) and with the library's (bench-bundled).
#   scripts/bench-engines.sh 'Family/'                  median real times
#   scripts/bench-engines.sh --instructions 'Family/' 20  callgrind counts
#     (with SPLIT=1 and KEEP=DIR, each build's counts kept in DIR for
#     scripts/figures.py parts)
# The times come from ROUNDS rounds (default 9), each running every engine's
# program once for MIN_TIME seconds a benchmark (default 0.2), the engines'
# order turning from round to round, so that a change in the machine's load
# hits all three alike; the table gives the medians of the rounds. Needs the
# amalgamation (scripts/build-sqlite-amalgamation.sh). ENGINES names other
# build directories under build/, the first being the one the ratios are
# against: a preset's is configured and built, any other (a copy of an
# earlier commit's bench build, say) runs as it is, on its own library.
set -euo pipefail
cd "$(dirname "$0")/.."
count=0
if [ "${1:-}" = "--instructions" ]; then
  count=1
  shift
fi
filter=${1:-Family/}
calls=${2:-20}
read -r -a engines <<<"${ENGINES:-bench bench-bundled-debian bench-bundled}"
for e in "${engines[@]}"; do
  if grep -q "\"name\": \"$e\"" CMakePresets.json; then
    cmake --preset "$e" >/dev/null
    cmake --build --preset "$e" >/dev/null
  fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ((count)); then
  for e in "${engines[@]}"; do
    LD_LIBRARY_PATH="$PWD/build/$e/src" BIN="build/$e/bench/tvx_bench" \
      scripts/instructions.sh "$filter" "$calls" >"$out/${e//\//-}.txt" &
  done
  wait
  # The counts of each build, as scripts/figures.py parts reads them.
  if [ -n "${KEEP:-}" ]; then
    mkdir -p "$KEEP"
    for e in "${engines[@]}"; do cp "$out/${e//\//-}.txt" "$KEEP/"; done
  fi
else
  cpu=${TVX_BENCH_CPU:-$(($(nproc) - 1))}
  for ((round = 0; round < ${ROUNDS:-9}; round++)); do
    for ((k = 0; k < ${#engines[@]}; k++)); do
      e=${engines[$(((k + round) % ${#engines[@]}))]}
      LD_LIBRARY_PATH="$PWD/build/$e/src" taskset -c "$cpu" "build/$e/bench/tvx_bench" \
        --benchmark_filter="$filter" \
        --benchmark_min_time="${MIN_TIME:-0.2}" --benchmark_enable_random_interleaving=true \
        --benchmark_out="$out/${e//\//-}.$round.json" --benchmark_out_format=json >/dev/null
    done
  done
fi
/usr/bin/python3 - "$out" "$count" "${engines[@]}" <<'EOF'
import glob, json, os, statistics, sys
out, count, engines = sys.argv[1], sys.argv[2] == "1", sys.argv[3:]
values = {}  # name -> engine -> [value]
order = []
for e in engines:
    if count:
        with open(os.path.join(out, e.replace("/", "-") + ".txt")) as f:
            lines = f.read().splitlines()
            # SPLIT=1 adds three columns after the instructions.
            tail = 4 if lines and lines[0].split()[-1] == "opens" else 1
            for line in lines[1:]:
                fields = line.split()
                name, n = " ".join(fields[:-tail]), fields[-tail]
                if name not in values: order.append(name)
                values.setdefault(name, {}).setdefault(e, []).append(float(n))
    else:
        for path in sorted(glob.glob(os.path.join(out, e.replace("/", "-") + ".*.json"))):
            for b in json.load(open(path))["benchmarks"]:
                name = b["name"].removesuffix("/real_time")
                if name not in values: order.append(name)
                scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
                values.setdefault(name, {}).setdefault(e, []).append(b["real_time"] * scale)
unit = "instructions per call" if count else "median real time per call, microseconds"
print(f"{unit}; ratios against {engines[0]}")
width = max(len(n) for n in order) + 2
print("call".ljust(width) + "".join(e.rjust(24) for e in engines))
for name in order:
    m = {e: statistics.median(v) for e, v in values[name].items()}
    cells = []
    for e in engines:
        if e not in m:
            cells.append("-".rjust(24))
            continue
        text = f"{m[e]:.0f}" if count else f"{m[e]:.1f}"
        if e != engines[0] and m.get(engines[0]):
            text += f" ({m[e] / m[engines[0]]:.3f})"
        cells.append(text.rjust(24))
    print(name.ljust(width) + "".join(cells))
EOF

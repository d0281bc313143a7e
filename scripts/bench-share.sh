#!/usr/bin/env bash
# tolvexstore share of many small files, side by side under hyperfine: each
# entry committed on its own as before sessions (--batch 0), in batches (the
# default), and sha256sum of the same files, which reads and hashes them as
# share does but stores nothing.
#   scripts/bench-share.sh [FILES]   FILES small files (default 5000)
# The files (100 folders, 60 to 4 000 bytes each, every one different) are
# made under build/bench/share; each run of share starts from a copy of the
# same empty database. RUNS (default 5) sets the runs of each command, and
# JSON=FILE also writes hyperfine's JSON report there. Builds the tool of the
# bench preset (optimised). Needs hyperfine (apt-get install hyperfine).
set -euo pipefail
json=()
[ -z "${JSON:-}" ] || json=(--export-json "$(realpath -m "$JSON")")
cd "$(dirname "$0")/.."
files=${1:-5000}
command -v hyperfine >/dev/null || { echo "$0: needs hyperfine (apt-get install hyperfine)" >&2; exit 2; }
cmake --preset bench >/dev/null
cmake --build --preset bench --target tolvexstore_cli
tool=$PWD/build/bench/tools/tolvexstore
work=$PWD/build/bench/share
rm -rf "$work"
mkdir -p "$work/files"
python3 - "$work/files" "$files" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(5000)
for k in range(count):
    folder = os.path.join(root, "d%02d" % (k % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % k), "wb") as f:
        f.write(b"%d\n" % k + rng.randbytes(rng.randint(60, 4000)))
EOF
"$tool" init "$work/empty.db" >/dev/null
q() { printf '%q' "$1"; }
fresh="cp $(q "$work/empty.db") $(q "$work/t.db") && rm -f $(q "$work/t.db-journal")"
share="$(q "$tool") share --no-progress $(q "$work/t.db") alice $(q "$work/files")"
echo "$files files, $(du -sh --apparent-size "$work/files" | cut -f1) in all"
hyperfine --shell=bash --runs "${RUNS:-5}" "${json[@]}" \
  -n 'share --batch 0' --prepare "$fresh" "$share --batch 0" \
  -n 'share' --prepare "$fresh" "$share" \
  -n 'sha256sum' --prepare true "find $(q "$work/files") -type f -print0 | xargs -0 sha256sum >/dev/null"

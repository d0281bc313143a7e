#!/usr/bin/env bash
# Compares the ABI of the Linux library with the committed baseline.
#   scripts/check-abi.sh           build the abi preset, then abidiff against the baseline
#   scripts/check-abi.sh --update  write the baseline anew, for an intended change
# Needs abigail-tools (scripts/install-deps.sh --checks).
set -euo pipefail
cd "$(dirname "$0")/.."
baseline=packaging/libtolvexstore.abi

cmake --preset abi >/dev/null
cmake --build --preset abi >/dev/null
library=$(readlink -f build/abi/src/libtolvexstore.so)

# Only what the public header declares; no paths, so that any checkout
# writes the same text.
dump() {
  abidw --exported-interfaces-only --headers-dir include --drop-private-types \
    --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash "$library"
}

if [ "${1:-}" = "--update" ]; then
  dump > "$baseline"
  echo "wrote $baseline"
  exit 0
fi

current=$(mktemp)
trap 'rm -f "$current"' EXIT
dump > "$current"
status=0
abidiff "$baseline" "$current" || status=$?
if ((status != 0)); then
  echo "check-abi: the library's ABI differs from $baseline (abidiff status $status)." >&2
  echo "If the change is intended, run scripts/check-abi.sh --update and commit the baseline with it." >&2
  exit 1
fi
echo "check-abi: the ABI matches $baseline"

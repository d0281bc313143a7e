#!/usr/bin/env bash
# Builds the Windows release workflows again, side by side, from a second
# clone of the same commit, at a path with a space and a non-ASCII letter,
# and compares what each left beside its archive (the archive, its bill of
# materials, SHA256SUMS) with the builds of this checkout, byte for byte. On
# a difference it prints diffoscope's account of it and fails.
#   scripts/check-reproducible.sh [PRESET...]   (windows-release windows64-release)
# Run the same presets in this checkout first, from a clean tree of the
# commit, with the same signing settings (docs/release.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
presets=("$@")
((${#presets[@]})) || presets=(windows-release windows64-release)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "the checkout has changes that a clone would not have" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tvx-repro.XXXXXX")"
clone="$work/zweite Prüfung/tolvexstore"
mkdir -p "$(dirname "$clone")"
git clone -q --no-hardlinks "$root" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$root" rev-parse HEAD)"
# The engine's sources, made once from Debian's package (they are not in git).
mkdir -p "$clone/third_party"
cp -r "$root/third_party/sqlite-amalgamation" "$clone/third_party/"

# The presets side by side: each build runs one job at a time for much of
# its length (configure, links, packaging), so together they take little
# longer than the longer of them.
pids=()
for preset in "${presets[@]}"; do
  (cd "$clone" && cmake --workflow --preset "$preset") > "$work/$preset.log" 2>&1 &
  pids+=("$!")
done
built=1
for i in "${!presets[@]}"; do
  wait "${pids[$i]}" || {
    cat "$work/${presets[$i]}.log"
    echo "${presets[$i]} failed in $clone" >&2
    built=0
  }
done
((built)) || exit 1

failed=0
for preset in "${presets[@]}"; do
  first="$root/build/$preset"
  second="$clone/build/$preset"
  for file in "$first"/tolvexstore-*.zip "$first"/tolvexstore-*.spdx.json "$first"/SHA256SUMS; do
    name="${file##*/}"
    if cmp "$file" "$second/$name"; then
      echo "$preset: $name is the same in both builds"
    else
      failed=1
      echo "$preset: $name differs between $first and $second:" >&2
      # The summary: the first lines of each difference, long lines cut.
      diffoscope --no-progress --text - "$file" "$second/$name" | cut -c1-200 | head -n 150 >&2 ||
        true
    fi
  done
done
if ((failed)); then
  echo "the second build is kept in $work" >&2
else
  rm -rf "$work"
fi
exit "$failed"

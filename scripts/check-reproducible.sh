#!/usr/bin/env bash
# Builds the Windows release workflows again, side by side, from a second
# clone of the same commit, at a path with a space and a non-ASCII letter,
# and compares what each left beside its archive (the archive, its bill of
# materials, SHA256SUMS) with the builds of this checkout, byte for byte. On
# a difference it prints diffoscope's account of it and fails. Each --test
# preset is configured, built and tested beside them in the same clone, and
# must pass, the tool's round trip run and read back by this checkout's Linux
# tool (build/release).
#   scripts/check-reproducible.sh [--test PRESET]... [PRESET...]
#     (default: windows-release windows64-release)
# Run the same presets in this checkout first, from a clean tree of the
# commit, with the same signing settings (docs/release.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
presets=()
tests=()
while (($#)); do
  case "$1" in
    --test) (($# >= 2)) || { echo "--test needs a preset" >&2; exit 2; }
            tests+=("$2"); shift 2 ;;
    *) presets+=("$1"); shift ;;
  esac
done
((${#presets[@]})) || presets=(windows-release windows64-release)
linux_tool="$root/build/release/tools/tolvexstore"
if ((${#tests[@]})) && [ ! -x "$linux_tool" ]; then
  # Without it the round trip would be skipped, not run.
  echo "no Linux tool at $linux_tool: build the release workflow first" >&2
  exit 1
fi
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "the checkout has changes that a clone would not have" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tvx-repro.XXXXXX")"
# clone_at DIR: a clone of this commit at DIR, with the engine's sources,
# made once from Debian's package (they are not in git).
clone_at() {
  mkdir -p "$(dirname "$1")"
  git clone -q --no-hardlinks "$root" "$1"
  git -C "$1" checkout -q --detach "$(git -C "$root" rev-parse HEAD)"
  mkdir -p "$1/third_party"
  cp -r "$root/third_party/sqlite-amalgamation" "$1/third_party/"
}
clone="$work/zweite Prüfung/tolvexstore"
clone_at "$clone"

# The presets side by side: each build runs one job at a time for much of
# its length (configure, links, packaging), so together they take little
# longer than the longer of them.
pids=()
runs=()
for preset in "${presets[@]}"; do
  (cd "$clone" && cmake --workflow --preset "$preset") > "$work/$preset.log" 2>&1 &
  pids+=("$!")
  runs+=("$preset")
done
for preset in "${tests[@]}"; do
  (cd "$clone" && cmake --preset "$preset" "-DTVX_LINUX_TOOL=$linux_tool" &&
     cmake --build --preset "$preset" && ctest --preset "$preset") > "$work/$preset.log" 2>&1 &
  pids+=("$!")
  runs+=("$preset")
done
built=1
for i in "${!runs[@]}"; do
  log="$work/${runs[$i]}.log"
  # A test preset's run passes when its tests passed and the round trip ran.
  if wait "${pids[$i]}" && ! grep -q "tool_windows_roundtrip (Skipped)" "$log"; then
    ((i < ${#presets[@]})) ||
      echo "${runs[$i]}: $(grep -E '^[0-9]+% tests passed' "$log") in $clone"
  else
    cat "$log"
    echo "${runs[$i]} failed (log: $log)" >&2
    built=0
  fi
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

#!/usr/bin/env bash
# The README's two commands are what a new user copies; CI runs them as
# lines of .ci/run. Fails when the two texts drift apart.
set -euo pipefail
cd "$(dirname "$0")/.."
# The commands: the indented lines of the section "The two commands".
mapfile -t commands < <(sed -n '/^## The two commands$/,/^## /p' README.md | sed -n 's/^    \(.*[^ ]\) *$/\1/p')
if ((${#commands[@]} != 2)); then
  echo "check-readme-commands: README.md shows ${#commands[@]} commands in 'The two commands', not 2" >&2
  exit 1
fi
status=0
for c in "${commands[@]}"; do
  if ! grep -qxF -- "$c" .ci/run; then
    echo "check-readme-commands: .ci/run does not run the README's command: $c" >&2
    status=1
  fi
done
((status)) || echo "check-readme-commands: .ci/run runs both README commands as printed"
exit "$status"

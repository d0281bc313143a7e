#!/usr/bin/env bash
# The signed DLLs and programs of a Windows release archive verify against
# the authority that issued the signing certificate, with a SHA-256 digest,
# and fail verification once one byte of them is changed.
#   scripts/check-signature.sh BUILD_DIR CA_FILE
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR CA_FILE}"
ca="${2:?usage: $0 BUILD_DIR CA_FILE}"
archives=("$build"/tolvexstore-*-win*.zip)
work="$build/signature-test"
rm -rf "$work"
mkdir -p "$work/tree"
unzip -q "${archives[0]}" -d "$work/tree"
checked=0
for binary in "$work"/tree/bin/*.dll "$work"/tree/bin/*.exe; do
  [ -e "$binary" ] || continue
  name="${binary#"$work"/tree/}"
  if ! osslsigncode verify -CAfile "$ca" -in "$binary" > "$work/verify.log" 2>&1 ||
     ! grep -q "^Signature verification: ok" "$work/verify.log" ||
     ! grep -qi "digest algorithm *: *SHA256" "$work/verify.log"; then
    cat "$work/verify.log"
    echo "$name of ${archives[0]##*/} does not verify as signed with SHA-256" >&2
    exit 1
  fi
  # One byte in the middle of the file, inside what the signature covers.
  cp "$binary" "$work/changed"
  size=$(stat -c %s "$binary")
  offset=$((size / 2))
  byte=$(od -An -tu1 -j "$offset" -N1 "$binary" | tr -d ' ')
  printf "\\$(printf %03o $(((byte + 1) % 256)))" |
    dd of="$work/changed" bs=1 seek="$offset" conv=notrunc status=none
  if osslsigncode verify -CAfile "$ca" -in "$work/changed" > "$work/changed.log" 2>&1; then
    cat "$work/changed.log"
    echo "$name still verifies with byte $offset changed" >&2
    exit 1
  fi
  echo "$name: signature ok (SHA-256); with byte $offset changed it fails"
  checked=$((checked + 1))
done
if ((checked == 0)); then
  echo "no DLL or program in ${archives[0]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Builds sqlite3.c and sqlite3.h for the Windows DLL from the Debian source
# package of exactly the SQLite that the Linux build links (libsqlite3-dev),
# Debian's patches applied. Skips all work when that version is already built.
#   scripts/build-sqlite-amalgamation.sh [output-dir]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/third_party/sqlite-amalgamation}"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

version="$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null || true)"
if [ -z "$version" ]; then
  echo "libsqlite3-dev is not installed; its version pins the SQLite source" >&2
  exit 1
fi

if [ -f "$out/sqlite3.c" ] && [ -f "$out/sqlite3.h" ] && [ -f "$out/compile-options.txt" ] &&
   [ "$(cat "$out/DEBIAN_VERSION" 2>/dev/null)" = "$version" ]; then
  echo "sqlite amalgamation $version is up to date in $out"
  exit 0
fi

# Source indexes for the archive the binary packages come from.
if ! apt-get indextargets --format '$(TARGET_OF)' | grep -qx deb-src; then
  src_list=/etc/apt/sources.list.d/debian-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    src_list=/etc/apt/sources.list.d/debian-src.list
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list |
      "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  else
    echo "no Debian archive configured in /etc/apt" >&2
    exit 1
  fi
  echo "enabled source entries in $src_list"
  "${sudo_cmd[@]}" apt-get update -qq
fi

# The amalgamation generator is a Tcl script.
for p in tcl dpkg-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$p"
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt fetches as its unprivileged user, which must be able to write here.
chmod 755 "$work"
if id _apt >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then chown _apt "$work"; fi
cd "$work"
apt-get source --download-only -qq "sqlite3=$version"

upstream="${version%-*}"
upstream="${upstream#*:}"
dsc="$(ls sqlite3_*.dsc)"
# Every file the .dsc names, the upstream tarball first of all, must carry
# the sha256 that the .dsc records.
orig_checked=0
while read -r sum size name; do
  [ -n "$name" ] || continue
  actual="$(sha256sum "$name" | cut -d' ' -f1)"
  if [ "$actual" != "$sum" ]; then
    echo "sha256 mismatch for $name: $actual, .dsc says $sum" >&2
    exit 1
  fi
  echo "sha256 ok: $name ($size bytes)"
  case "$name" in "sqlite3_${upstream}.orig.tar."*) orig_checked=1 ;; esac
done < <(awk '/^Checksums-Sha256:/ {on=1; next} /^[^ ]/ {on=0} on {print $1, $2, $3}' "$dsc")
if ((!orig_checked)); then
  echo "$dsc lists no sha256 for the upstream tarball of $upstream" >&2
  exit 1
fi

dpkg-source -x "$dsc" source >/dev/null

# The compile-time options Debian builds its libsqlite3 with, so that the
# engine in the DLL behaves as the one the Linux build links. configure
# hands them to the parser generator as well, as in Debian's own build.
options="$(awk '/^export CFLAGS \+=/ {on=1} on {print} on && !/\\$/ {exit}' source/debian/rules |
  grep -o -- '-DSQLITE_[A-Za-z0-9_]*\(=[^ \\]*\)\?' || true)"
if [ -z "$options" ]; then
  echo "found no SQLITE_ options in debian/rules" >&2
  exit 1
fi
mkdir bld
(cd bld && CFLAGS="-O2 $(echo $options)" ../source/configure --quiet >/dev/null &&
  make -s sqlite3.c >/dev/null)

mkdir -p "$out"
cp bld/sqlite3.c bld/sqlite3.h bld/sqlite3ext.h "$out/"
printf '%s\n' $options | sed 's/^-D//' >"$out/compile-options.txt"
echo "$version" >"$out/DEBIAN_VERSION"
echo "sqlite amalgamation $version built in $out"

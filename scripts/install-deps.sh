#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
#   scripts/install-deps.sh [--windows]
# --windows adds what the Windows DLLs and their tests under Wine need: the
# mingw-w64 cross compilers for 32 and 64 bits (posix thread model), Wine for
# both, GoogleTest's sources, what building SQLite from its Debian source
# takes, and LLVM's dlltool and lld-link for the MSVC import library and the
# consumer that proves it (clang is in the base list).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libsqlite3-dev sqlite3 libgtest-dev libgmock-dev
          libbenchmark-dev python3 clang libclang-rt-14-dev)
# The command-line tool: its command line, its JSON and its file hashes.
packages+=(libcli11-dev nlohmann-json3-dev libssl-dev)
windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64
                  googletest dpkg-dev tcl llvm-14 lld-14)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
updated=0

missing_of() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

apt_install() {
  (($#)) || return 0
  echo "installing: $*"
  if ((!updated)); then
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$@"
}

mapfile -t missing < <(missing_of "${packages[@]}")
apt_install "${missing[@]}"

if [ "${1:-}" = "--windows" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
    updated=0
  fi
  mapfile -t missing < <(missing_of "${windows_packages[@]}")
  # Wine's recommends (fonts, sound, media) are of no use to headless tests.
  ((${#missing[@]} == 0)) || apt_install --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing;
# quick and silent when everything is there.
#   scripts/install-deps.sh [--windows] [--checks] [--figures] [--csharp]
# --windows adds what the Windows DLLs and their tests under Wine need: the
# mingw-w64 cross compilers for 32 and 64 bits (posix thread model), Wine for
# both, GoogleTest's sources, what building SQLite from its Debian source
# takes, and LLVM's dlltool and lld-link for the MSVC import library and the
# consumer that proves it (clang is in the base list).
# --windows also adds Doxygen (the archives' API reference) and osslsigncode
# (their signature).
# --checks adds the formatter, the static checker and the ABI tools that
# scripts/lint.sh and scripts/check-abi.sh run, and diffoscope, which shows
# how two builds of a release differ. --figures adds what
# scripts/figures.py draws with. --csharp adds Mono's C# compiler and runtime,
# which build and run the C# example of docs/windows.md.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libsqlite3-dev sqlite3 libgtest-dev libgmock-dev
          libbenchmark-dev python3 clang libclang-rt-14-dev)
# The command-line tool: its command line, its JSON and its file hashes.
packages+=(libcli11-dev nlohmann-json3-dev libssl-dev)
# The Python package: a virtual environment with pip, and the type checker
# of its hints.
packages+=(python3-venv mypy)
windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64
                  googletest dpkg-dev tcl llvm-14 lld-14)
# The archives: the API reference, and the Authenticode signature.
windows_packages+=(doxygen osslsigncode)
check_packages=(clang-format-14 clang-tidy-14 abigail-tools)
# What tells two builds of a release apart.
check_packages+=(diffoscope-minimal)
figure_packages=(python3-matplotlib)
csharp_packages=(mono-mcs mono-runtime)

windows=0
checks=0
figures=0
csharp=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    --checks) checks=1 ;;
    --figures) figures=1 ;;
    --csharp) csharp=1 ;;
    *) echo "usage: $0 [--windows] [--checks] [--figures] [--csharp]" >&2; exit 2 ;;
  esac
done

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

if ((checks)); then
  mapfile -t missing < <(missing_of "${check_packages[@]}")
  apt_install "${missing[@]}"
fi

if ((figures)); then
  mapfile -t missing < <(missing_of "${figure_packages[@]}")
  apt_install "${missing[@]}"
fi

if ((csharp)); then
  mapfile -t missing < <(missing_of "${csharp_packages[@]}")
  # Without the recommended compilers and libraries of the whole platform.
  ((${#missing[@]} == 0)) || apt_install --no-install-recommends "${missing[@]}"
fi

if ((windows)); then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
    updated=0
  fi
  mapfile -t missing < <(missing_of "${windows_packages[@]}")
  # Wine's recommends (fonts, sound, media) are of no use to headless tests.
  ((${#missing[@]} == 0)) || apt_install --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Formatting and static checks of src/, include/ and tools/; any finding fails.
#   scripts/lint.sh BUILD_DIR
# BUILD_DIR: a configured Linux build of any preset (its compile_commands.json).
# Windows-only sources are checked against the mingw-w64 headers. Needs
# scripts/install-deps.sh --windows --checks.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/lint.sh BUILD_DIR}
[ -f "$build/compile_commands.json" ] || { echo "lint: no $build/compile_commands.json" >&2; exit 2; }

mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'include/*.h' 'tools/*.cpp' 'tools/*.h')
clang-format-14 --dry-run -Werror "${sources[@]}"
echo "lint: clang-format: ${#sources[@]} files formatted"

# Headers are checked where the units include them (HeaderFilterRegex).
mapfile -t units < <(git ls-files 'src/*.cpp' 'tools/*.cpp' | grep -v '_win32\.cpp$')
printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy-14 -p "$build" --quiet 2> >(grep -v ' warnings\? generated\.$' >&2)

mapfile -t windows_units < <(git ls-files 'src/*_win32.cpp' 'tools/*_win32.cpp')
if ((${#windows_units[@]})); then
  cross=i686-w64-mingw32-g++-posix
  mapfile -t system_dirs < <(echo | "$cross" -E -x c++ - -v 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | sed -n 's/^ //p')
  flags=(--target=i686-w64-mingw32 -std=c++17 -nostdinc -nostdinc++ -DTOLVEXSTORE_BUILDING
         -Iinclude -Isrc -isystem third_party/sqlite-amalgamation)
  for d in "${system_dirs[@]}"; do flags+=(-isystem "$d"); done
  # The symbols of the imports that the DLL's link wraps, as the build defines them.
  mapfile -t wrapped < <(cmake -DPOINTER_SIZE=4 -P cmake/WrappedImports.cmake)
  for d in "${wrapped[@]}"; do flags+=("-D$d"); done
  for unit in "${windows_units[@]}"; do
    clang-tidy-14 --quiet "$unit" -- "${flags[@]}" 2> >(grep -v ' warnings\? generated\.$' >&2)
  done
fi
echo "lint: clang-tidy: $((${#units[@]} + ${#windows_units[@]})) units, no findings"

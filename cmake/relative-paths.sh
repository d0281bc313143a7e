#!/usr/bin/env bash
# Compiler and linker launcher of the clang builds with a PDB: clang records
# its whole cc1 command line in each object's CodeView, and lld its own in the
# PDB, so the checkout's absolute paths in the arguments would make every
# checkout's PDB (and the DLL that carries the PDB's hash) different. Paths
# under the build directory become relative to it, and others under the
# source tree relative to the source tree; both are where the tool runs from.
#   relative-paths.sh SOURCE_DIR COMMAND [ARG...]
set -euo pipefail
root="${1%/}"
shift
here="$PWD"
up="$(realpath -s -m --relative-to="$here" "$root")"
args=()
for arg in "$@"; do
  arg="${arg//"$here/"/}"
  arg="${arg//"$root/"/"$up/"}"
  case "$arg" in
    *"$here") arg="${arg%"$here"}." ;;
    *"$root") arg="${arg%"$root"}$up" ;;
  esac
  args+=("$arg")
done
exec "${args[@]}"

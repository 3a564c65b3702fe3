#!/usr/bin/env bash
# The tree's C++ layout (.clang-format), kept by clang-format 14.
#
#   tools/format.sh [--apply] [PATH...]  rewrites the files in their layout
#   tools/format.sh --check [PATH...]    changes nothing; prints what would
#                                        change and fails when anything would
#
# Without paths, every C++ source and header git knows of; a path that is a
# folder stands for the C++ files below it. Left out: asm/, whose header is
# assembler macros under the C preprocessor, not C++.
set -euo pipefail
cd "$(dirname "$0")/.."
me=tools/format.sh
mode=apply
case "${1:-}" in
  --check) mode=check; shift ;;
  --apply) shift ;;
  -*) echo "usage: $me [--check|--apply] [PATH...]" >&2; exit 2 ;;
esac
tools/deps.sh format
clang_format=clang-format-14

mapfile -t files < <(git ls-files -- "${@:-.}" | grep -E '\.(cpp|h)(\.in)?$' | grep -v '^asm/' || true)
((${#files[@]})) || { echo "$me: no C++ files in: ${*:-the tree}" >&2; exit 2; }

if [ "$mode" = apply ]; then
  "$clang_format" -i --style=file "${files[@]}"
  exit 0
fi
failed=0
for f in "${files[@]}"; do
  if ! "$clang_format" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" -; then
    failed=1
  fi
done
if ((failed)); then
  echo "$me: the files above are not in the tree's layout; tools/format.sh --apply rewrites them" >&2
  exit 1
fi
echo "$me: ${#files[@]} files in the tree's layout"

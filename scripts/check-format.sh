#!/bin/sh
# Fails, listing the files, when a C or C++ source of the tree is off the tree's own .clang-format.
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  FILES=$(git ls-files '*.cpp' '*.h' '*.c')
else
  FILES=$(find app bench console core platform services tests -name '*.cpp' -o -name '*.h' -o -name '*.c')
fi
# shellcheck disable=SC2086
exec clang-format --dry-run --Werror $FILES

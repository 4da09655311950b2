#!/bin/sh
# Fails, listing the files, when a C or C++ source of the tree is off the tree's own .clang-format.
# The tree is formatted with clang-format 14; another major version lays some code out differently, so with another
# version, or with none, the check says which version it needs and which it found, and exits 77 (skipped).
# CLANG_FORMAT names the program; otherwise clang-format-14, else clang-format. With --version-only it checks the
# version alone (the build's configuration asks so, to say it early).
cd "$(dirname "$0")/.." || exit 1
WANTED=14
SKIPPED=77
if [ -n "$CLANG_FORMAT" ]; then
  PROGRAM=$CLANG_FORMAT
elif command -v "clang-format-$WANTED" > /dev/null 2>&1; then
  PROGRAM=clang-format-$WANTED
else
  PROGRAM=clang-format
fi
if ! command -v "$PROGRAM" > /dev/null 2>&1; then
  echo "Format check skipped: it needs clang-format $WANTED, the version the tree is formatted with; $PROGRAM was not" \
    "found. Install clang-format $WANTED or name it in CLANG_FORMAT."
  exit $SKIPPED
fi
FOUND=$("$PROGRAM" --version 2> /dev/null | sed -n 's/.*clang-format version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
if [ "$FOUND" != "$WANTED" ]; then
  echo "Format check skipped: it needs clang-format $WANTED, the version the tree is formatted with; $PROGRAM is" \
    "clang-format ${FOUND:-of an unknown version}. Install clang-format $WANTED or name it in CLANG_FORMAT."
  exit $SKIPPED
fi
[ "$1" = --version-only ] && exit 0
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  FILES=$(git ls-files '*.cpp' '*.h' '*.c')
else
  FILES=$(find app bench console core platform services tests -name '*.cpp' -o -name '*.h' -o -name '*.c')
fi
# shellcheck disable=SC2086
exec "$PROGRAM" --dry-run --Werror $FILES

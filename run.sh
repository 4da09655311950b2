#!/bin/sh
# Installs what is missing, builds the programs into build/ (the desktop program, the console program and the store
# tool; the tests are built by test.sh) and starts the desktop program with the given arguments. The build is quiet:
# its output goes to build/build.log and is shown only when it fails.
set -e
cd "$(dirname "$0")"
mkdir -p build
if ! ./scripts/build.sh client NimboConsoleTool capitool > build/build.log 2>&1; then
  cat build/build.log >&2
  echo "The build failed; its log is build/build.log." >&2
  exit 1
fi
exec ./build/app/client "$@"

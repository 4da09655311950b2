#!/bin/sh
# Installs what is missing, builds into build/ and starts the program with the given arguments.
set -e
cd "$(dirname "$0")"
./scripts/build.sh
exec ./build/console/NimboConsoleTool "$@"

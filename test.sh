#!/bin/sh
# Installs what is missing, builds into build/ and runs every test.
set -e
cd "$(dirname "$0")"
./scripts/build.sh
cd build
exec ctest --output-on-failure -j"$(nproc)"

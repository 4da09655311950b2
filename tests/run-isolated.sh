#!/bin/sh
# Runs one test program in a home of its own: temporary HOME, XDG folders (a private runtime folder among them) and
# CryptoAPI stores, with none of the programs' variables the user running the tests has exported
# (clean-environment.sh). The test's own values for such variables come as NAME=VALUE arguments before the program
# and are set after the clearing.
# Usage: run-isolated.sh [NAME=VALUE]... PROGRAM [ARGUMENT]...
set -e
. "$(dirname "$0")/clean-environment.sh"
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache"
export CAPI_HOME="$T/capi" CAPI_MACHINE_HOME="$T/capi-machine" TMPDIR="$T/tmp" XDG_RUNTIME_DIR="$T/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
while [ $# -gt 0 ]; do
  case $1 in
    [A-Za-z_]*=*) export "$1" ;;
    *) break ;;
  esac
  shift
done
"$@"

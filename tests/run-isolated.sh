#!/bin/sh
# Runs one test program in a home of its own: temporary HOME, XDG folders (a private runtime folder among them) and
# CryptoAPI stores.
set -e
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache"
export CAPI_HOME="$T/capi" CAPI_MACHINE_HOME="$T/capi-machine" TMPDIR="$T/tmp" XDG_RUNTIME_DIR="$T/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$@"

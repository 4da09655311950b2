#!/bin/sh
# Runs one test program as a user without privileges, in a home of its own, with the key store's machine folder left
# at its default, which such a user can neither make nor write. Under root the program runs as "nobody" from copies
# that user can read, whatever the owner and rights of the build tree; otherwise as the user running the tests. The
# copies find the build tree's shared libraries in copies of their own. None of the programs' variables the user
# running the tests has exported reaches them (clean-environment.sh); the widgets are offscreen.
# Usage: run-unprivileged.sh PROGRAM CONSOLE OPENSSL_CONF BUILD_DIR
set -e
. "$(dirname "$0")/clean-environment.sh"
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
chmod 755 "$T"
mkdir "$T/bin"
cp "$1" "$2" "$3" "$(dirname "$0")/lsan.supp" "$(dirname "$0")/tsan.supp" "$T/bin/"
mkdir "$T/lib"
ldd "$1" "$2" | awk -v build="$4/" 'index($3, build) == 1 { print $3 }' | sort -u | xargs -r cp -t "$T/lib"
export LD_LIBRARY_PATH="$T/lib"
chmod -R a+rX "$T/bin" "$T/lib"
U="$T/user"
mkdir -p "$U/home" "$U/config" "$U/data" "$U/cache" "$U/tmp" "$U/run"
chmod 700 "$U/run"
unset CAPI_MACHINE_HOME
export HOME="$U/home" XDG_CONFIG_HOME="$U/config" XDG_DATA_HOME="$U/data" XDG_CACHE_HOME="$U/cache"
export CAPI_HOME="$U/data/capi" TMPDIR="$U/tmp" XDG_RUNTIME_DIR="$U/run" QT_QPA_PLATFORM=offscreen
export NIMBO_CONSOLE="$T/bin/$(basename "$2")" TEST_OPENSSL_CONF="$T/bin/$(basename "$3")"
export LSAN_OPTIONS="suppressions=$T/bin/lsan.supp:fast_unwind_on_malloc=0"
export TSAN_OPTIONS="suppressions=$T/bin/tsan.supp:second_deadlock_stack=1:history_size=7"
PROGRAM="$T/bin/$(basename "$1")"
if [ "$(id -u)" -eq 0 ]; then
    chown -R "$(id -u nobody):$(id -g nobody)" "$U"
    setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups -- "$PROGRAM"
else
    "$PROGRAM"
fi

#!/bin/sh
# Installs the Debian packages the build, the tests and CI need (only when some are missing), then configures and
# builds.
set -e
cd "$(dirname "$0")/.."
PACKAGES="cmake g++ make ninja-build pkg-config qtbase5-dev qtbase5-dev-tools qttranslations5-l10n libqt5sql5-sqlite libssl-dev openssl \
libengine-gost-openssl libzip-dev libcurl4-openssl-dev libpoppler-qt5-dev libp11-kit-dev sqlite3 zlib1g-dev python3 \
unzip gzip desktop-file-utils poppler-utils strace time clang-format dpkg-dev xvfb xdotool"
# One query for all of them: the names of those installed, between blanks.
INSTALLED=" $(dpkg-query -W -f='${Package} ${Status}\n' $PACKAGES 2>/dev/null | awk '$NF == "installed" { printf "%s ", $1 }')"
MISSING=""
for p in $PACKAGES; do
  case "$INSTALLED" in
    *" $p "*) ;;
    *) MISSING="$MISSING $p" ;;
  esac
done
if [ -n "$MISSING" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $MISSING
fi
# Configured once, with Ninja; later builds re-run the configuration themselves when a CMake file changes, so a
# build with nothing changed rebuilds nothing. A build folder configured for make is set up again for Ninja once.
# This is the project's own build folder: a warning in a test's code fails the test's build.
# Usage: build.sh [TARGET...] (everything when none is named)
if [ -f build/CMakeCache.txt ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' build/CMakeCache.txt; then
  rm -rf build/CMakeCache.txt build/CMakeFiles
fi
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBO_WERROR=ON
elif ! grep -q '^NIMBO_WERROR:BOOL=ON$' build/CMakeCache.txt; then
  cmake -S . -B build -DNIMBO_WERROR=ON
fi
[ $# -eq 0 ] || set -- --target "$@"
cmake --build build -j"$(nproc)" "$@"

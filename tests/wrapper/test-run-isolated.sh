#!/bin/sh
# The isolating wrapper run as under a user who has exported the programs' variables: none of them reaches the
# program; the values the test gives the wrapper do, as do the variables that are not the programs' and the program's
# own arguments.
set -e
wrapper="$(dirname "$0")/../run-isolated.sh"
export NIMBO_RUTOKEN_MODULE=/user/librtpkcs11ecp.so NIMBO_WEB_SERVICE_BASE=http://user.example NIMBO_PROBE_HOST=user
export SOFTTOKEN_DIR=/user/tokens SOFTTOKEN_TRACE=/user/trace.log CAPI_HOME=/user/capi CAPI_MACHINE_HOME=/user/machine
export OPENSSL_CONF=/user/openssl.cnf OPENSSL_ENGINES=/user/engines OPENSSL_MODULES=/user/modules
export QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=fusion QT_SCALE_FACTOR=2 QT_QPA_PLATFORMTHEME=qt5ct QT_FATAL_WARNINGS=1
export DISPLAY=:0 WAYLAND_DISPLAY=wayland-0 DBUS_SESSION_BUS_ADDRESS=unix:path=/user/bus XDG_CURRENT_DESKTOP=KDE
export SESSION_MANAGER=local/user:@/tmp/.ICE-unix/1
export QT_PLUGIN_PATH=/user/plugins SOFTTOKEN_RUTOKEN=/build/rutoken.so PKI_DIR=/build/pki

seen=$(sh "$wrapper" NIMBO_PROBE_HOST=127.0.0.1 "NIMBO_CERT_VIEWER=/test/viewer --flag" QT_QPA_PLATFORM=offscreen env)
# What is left of the programs' variables and those near them: the store folders are the wrapper's, beside its home.
left=$(printf '%s\n' "$seen" \
  | grep -E '^(NIMBO_|SOFTTOKEN_|CAPI_|OPENSSL_|QT_|DISPLAY=|WAYLAND_|DBUS_|XDG_CURRENT|SESSION_)' | sort)
home=$(printf '%s\n' "$seen" | sed -n 's/^HOME=//p')
expected=$(printf '%s\n' "NIMBO_CERT_VIEWER=/test/viewer --flag" NIMBO_PROBE_HOST=127.0.0.1 \
  QT_PLUGIN_PATH=/user/plugins QT_QPA_PLATFORM=offscreen SOFTTOKEN_RUTOKEN=/build/rutoken.so \
  "CAPI_HOME=${home%/home}/capi" "CAPI_MACHINE_HOME=${home%/home}/capi-machine" | sort)
if [ "$left" != "$expected" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$left"
  exit 1
fi
printf '%s\n' "$seen" | grep -q '^PKI_DIR=/build/pki$'

# Arguments after the program are the program's, whatever they look like.
args=$(sh "$wrapper" A=1 sh -c 'printf "[%s]" "$A" "$@"' program B=2 "c d")
test "$args" = "[1][B=2][c d]"
echo "the programs' variables cleared, the test's own kept: ok"

# Sourced by the console benchmarks, with HERE (the bench folder) and CAPITOOL set: a private home in a new
# temporary folder $T, removed on exit, with stores of its own, the test PKI in $PKI, the user's certificate and
# key imported and the root trusted.
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache"
export CAPI_HOME="$T/capi" CAPI_MACHINE_HOME="$T/capi-machine" TMPDIR="$T/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"

sh "$HERE/../tests/fixtures/make-pki.sh" "$T/pki" >/dev/null 2>&1
PKI="$T/pki"
"$CAPITOOL" import --cert "$PKI/user.pem" --key "$PKI/user.key" >/dev/null
"$CAPITOOL" add --store Root "$PKI/root.cer" >/dev/null

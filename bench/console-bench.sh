#!/bin/bash
# Speed of NimboConsoleTool against the openssl command on the same work, printed side by side.
#   console-bench.sh NIMBO_CONSOLE CAPITOOL [FILES] [BIG_MB]
# A folder of FILES files of 10 KB is signed in one -signf run and by a shell loop of `openssl cms -sign`;
# one file of BIG_MB MB is signed and verified by -sign/-verify, `openssl cms` and `openssl dgst -md_gost12_256`.
# Everything runs in a temporary home with its own stores.
set -eu
CONSOLE="$(readlink -f "$1")"
CAPITOOL="$(readlink -f "$2")"
FILES="${3:-1000}"
BIG_MB="${4:-100}"
HERE="$(cd "$(dirname "$0")" && pwd)"
export OPENSSL_CONF="$HERE/../tests/openssl-gost.cnf"

T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache"
export CAPI_HOME="$T/capi" CAPI_MACHINE_HOME="$T/capi-machine" TMPDIR="$T/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"

sh "$HERE/../tests/fixtures/make-pki.sh" "$T/pki" >/dev/null 2>&1
PKI="$T/pki"
"$CAPITOOL" import --cert "$PKI/user.pem" --key "$PKI/user.key" >/dev/null

now() { date +%s.%N; }
# The console's success code is 1.
console() {
  local rc=0
  "$CONSOLE" "$@" >/dev/null || rc=$?
  [ "$rc" -eq 1 ] || { echo "NimboConsoleTool $1 failed with $rc" >&2; exit 1; }
}
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
row() { printf '%-58s %10.3f s\n' "$1" "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

mkdir -p "$T/folder" "$T/loop"
for i in $(seq 1 "$FILES"); do
  head -c 10240 /dev/urandom >"$T/folder/f$i.bin"
done
cp "$T/folder"/*.bin "$T/loop/"

echo "Folder of $FILES files of 10 KB, attached DER signatures"
t0=$(now)
console -signf -dir "$T/folder" -dn "Иванов" -der
t1=$(now)
for f in "$T/loop"/*.bin; do
  openssl cms -sign -in "$f" -binary -nodetach -noattr -signer "$PKI/user.pem" -inkey "$PKI/user.key" \
    -outform DER -out "$f.sig"
done
t2=$(now)
console_folder=$(elapsed "$t0" "$t1")
openssl_loop=$(elapsed "$t1" "$t2")
row "NimboConsoleTool -signf (one process)" "$console_folder"
row "shell loop of openssl cms -sign" "$openssl_loop"
echo "  folder run is $(ratio "$openssl_loop" "$console_folder")x faster than the loop (aim: at least 15x)"
echo

echo "One file of $BIG_MB MB"
head -c $((BIG_MB * 1048576)) /dev/urandom >"$T/big.bin"
cat "$T/big.bin" >/dev/null
t0=$(now); openssl dgst -md_gost12_256 "$T/big.bin" >/dev/null; t1=$(now)
dgst=$(elapsed "$t0" "$t1")
t0=$(now); console -sign -dn "Иванов" -der "$T/big.bin" "$T/big.sig"; t1=$(now)
sign=$(elapsed "$t0" "$t1")
t0=$(now); console -verify "$T/big.sig"; t1=$(now)
verify=$(elapsed "$t0" "$t1")
t0=$(now)
openssl cms -sign -in "$T/big.bin" -binary -nodetach -noattr -signer "$PKI/user.pem" -inkey "$PKI/user.key" \
  -outform DER -out "$T/big.ossl.sig"
t1=$(now)
openssl cms -verify -in "$T/big.ossl.sig" -inform DER -binary -noverify -out /dev/null 2>/dev/null
t2=$(now)
ossl_sign=$(elapsed "$t0" "$t1")
ossl_verify=$(elapsed "$t1" "$t2")
row "openssl dgst -md_gost12_256" "$dgst"
row "NimboConsoleTool -sign -der" "$sign"
row "openssl cms -sign" "$ossl_sign"
row "NimboConsoleTool -verify" "$verify"
row "openssl cms -verify" "$ossl_verify"
echo "  -sign takes $(ratio "$sign" "$dgst")x and -verify $(ratio "$verify" "$dgst")x the dgst time (aim: at most 1.5x)"

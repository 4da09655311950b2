#!/bin/bash
# Start-up of NimboConsoleTool beside openssl's, RUNS times each (default 50), printed side by side:
#   startup-bench.sh NIMBO_CONSOLE CAPITOOL
# Rows: `NimboConsoleTool -v` against `openssl version` (the time a program of this kind needs to start and end),
# and `NimboConsoleTool -verify` of a 1 KB attached signature against `openssl cms -verify` of the same signature.
# Times are the median wall-clock milliseconds of one run. The four commands take turns, one run each, so that a
# machine busy with other work slows them alike. Everything runs in a temporary home with its own stores; the
# signer's chain and its revocation list are installed and the network interfaces are set to loopback, so no run
# goes to the network. With EARLIER_CONSOLE naming another build of the console (an earlier version), its two rows
# are measured in the same turns and printed beside ours. Each console's row also says how many objects it maps
# (itself and the shared libraries it loads).
set -eu
CONSOLE="$(readlink -f "$1")"
CAPITOOL="$(readlink -f "$2")"
RUNS="${RUNS:-50}"
HERE="$(cd "$(dirname "$0")" && pwd)"
export OPENSSL_CONF="$HERE/../tests/openssl-gost.cnf"

export NIMBO_NETWORK_INTERFACES=loopback
. "$HERE/bench-home.sh"
"$CAPITOOL" add --store CA "$PKI/root.crl" >/dev/null
head -c 1024 /dev/urandom >"$T/small.bin"
openssl cms -sign -binary -nodetach -outform DER -in "$T/small.bin" -signer "$PKI/user.pem" -inkey "$PKI/user.key" \
  -out "$T/small.sig"

OPENSSL_VERSION=(openssl version)
OURS_VERSION=("$CONSOLE" -v)
OPENSSL_VERIFY=(openssl cms -verify -binary -inform DER -in "$T/small.sig" -CAfile "$PKI/root.pem" -out /dev/null)
OURS_VERIFY=("$CONSOLE" -verify "$T/small.sig")
EARLIER="${EARLIER_CONSOLE:+$(readlink -f "$EARLIER_CONSOLE")}"
EARLIER_VERSION=("$EARLIER" -v)
EARLIER_VERIFY=("$EARLIER" -verify "$T/small.sig")

# check EXPECTED_CODE COMMAND...: one warm-up run, which must end with the expected code.
check() {
  local expected="$1"
  shift
  local rc=0
  "$@" >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq "$expected" ] || { echo "$* ended with $rc" >&2; exit 1; }
}
check 0 "${OPENSSL_VERSION[@]}"
check 0 "${OURS_VERSION[@]}"
check 0 "${OPENSSL_VERIFY[@]}"
check 1 "${OURS_VERIFY[@]}"
if [ -n "$EARLIER" ]; then
  check 0 "${EARLIER_VERSION[@]}"
  check 1 "${EARLIER_VERIFY[@]}"
fi

# run_ms FILE COMMAND...: appends the wall-clock milliseconds of one run to FILE.
run_ms() {
  local file="$1"
  shift
  local start="$EPOCHREALTIME"
  "$@" >/dev/null 2>&1 || true
  local end="$EPOCHREALTIME"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }' >>"$file"
}
for _ in $(seq 1 "$RUNS"); do
  run_ms "$T/openssl-version" "${OPENSSL_VERSION[@]}"
  run_ms "$T/ours-version" "${OURS_VERSION[@]}"
  run_ms "$T/openssl-verify" "${OPENSSL_VERIFY[@]}"
  run_ms "$T/ours-verify" "${OURS_VERIFY[@]}"
  if [ -n "$EARLIER" ]; then
    run_ms "$T/earlier-version" "${EARLIER_VERSION[@]}"
    run_ms "$T/earlier-verify" "${EARLIER_VERIFY[@]}"
  fi
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
openssl_version=$(median "$T/openssl-version")
ours_version=$(median "$T/ours-version")
openssl_verify=$(median "$T/openssl-verify")
ours_verify=$(median "$T/ours-verify")

# objects PROGRAM: the program and the shared libraries the loader maps for it.
objects() { ldd "$1" | grep -cv 'linux-vdso'; }
# row LABEL MS REFERENCE_MS REFERENCE_NAME [OBJECTS]
row() {
  printf '  %-44s %8s ms   %s x %s (aim 1.5)%s\n' "$1" "$2" "$(ratio "$2" "$3")" "$4" "${5:+, $5 objects}"
}
printf 'Start-up, median of %d runs (ms):\n' "$RUNS"
printf '  %-44s %8s ms\n' "openssl version" "$openssl_version"
row "NimboConsoleTool -v" "$ours_version" "$openssl_version" "openssl version" "$(objects "$CONSOLE")"
[ -z "$EARLIER" ] || row "earlier NimboConsoleTool -v" "$(median "$T/earlier-version")" "$openssl_version" \
  "openssl version" "$(objects "$EARLIER")"
printf '  %-44s %8s ms\n' "openssl cms -verify (1 KB, attached)" "$openssl_verify"
row "NimboConsoleTool -verify (1 KB, attached)" "$ours_verify" "$openssl_verify" "openssl cms -verify"
[ -z "$EARLIER" ] || row "earlier NimboConsoleTool -verify" "$(median "$T/earlier-verify")" "$openssl_verify" \
  "openssl cms -verify"

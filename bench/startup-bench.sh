#!/bin/bash
# Start-up of NimboConsoleTool beside openssl's, RUNS times each (default 50), printed side by side:
#   startup-bench.sh NIMBO_CONSOLE CAPITOOL
# Rows: `NimboConsoleTool -v` and `-verify` of a 1 KB attached signature against `openssl version` (the time a
# program of this kind needs to start and end), and `openssl cms -verify` of the same signature for reference.
# Times are the mean wall-clock milliseconds of one run, taken over the whole loop. Everything runs in a temporary
# home with its own stores; the signer's chain and its revocation list are installed and the network interfaces
# are set to loopback, so no run goes to the network.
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

# mean_ms EXPECTED_CODE COMMAND...: the mean milliseconds of one run over RUNS runs (one warm-up run first).
mean_ms() {
  local expected="$1"
  shift
  local rc=0
  "$@" >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq "$expected" ] || { echo "$* ended with $rc" >&2; exit 1; }
  local start end
  start=$(date +%s%N)
  for _ in $(seq 1 "$RUNS"); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" -v n="$RUNS" 'BEGIN { printf "%.2f", (b - a) / n / 1e6 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

openssl_version=$(mean_ms 0 openssl version)
ours_version=$(mean_ms 0 "$CONSOLE" -v)
ours_verify=$(mean_ms 1 "$CONSOLE" -verify "$T/small.sig")
openssl_verify=$(mean_ms 0 openssl cms -verify -binary -inform DER -in "$T/small.sig" -CAfile "$PKI/root.pem" \
  -out /dev/null)

printf 'Start-up, mean of %d runs (ms):\n' "$RUNS"
printf '  %-44s %8s ms\n' "openssl version" "$openssl_version"
printf '  %-44s %8s ms   %s x openssl version (aim 1.5)\n' "NimboConsoleTool -v" "$ours_version" \
  "$(ratio "$ours_version" "$openssl_version")"
printf '  %-44s %8s ms   %s x openssl version (aim 1.5)\n' "NimboConsoleTool -verify (1 KB, attached)" \
  "$ours_verify" "$(ratio "$ours_verify" "$openssl_version")"
printf '  %-44s %8s ms   %s x ours\n' "openssl cms -verify (1 KB, attached)" "$openssl_verify" \
  "$(ratio "$openssl_verify" "$ours_verify")"

#!/bin/bash
# Verification of attached signatures and decryption of envelopes, in DER and in armour, by NimboConsoleTool beside
# `openssl cms` doing the same job on the same message, each program's time and peak memory printed side by side:
#   stream-bench.sh NIMBO_CONSOLE CAPITOOL [SIZES_MB] [EARLIER_CONSOLE]
# SIZES_MB is a list of file sizes in MB (default "300 1024"). For each size a file of random bytes is signed
# attached and encrypted by NimboConsoleTool, in DER and in its Base64 forms; openssl reads the same messages, the
# armoured ones in its own PEM form (the same DER, converted with `openssl cms -cmsout`). EARLIER_CONSOLE, when
# given, is another build of NimboConsoleTool measured on the same files (for example the one before a change).
# Times are wall-clock seconds; peak memory is each program's own maximum resident set (GNU time). Everything runs
# in a temporary home with its own stores, on the file system of TMPDIR (or /tmp).
set -eu
CONSOLE="$(readlink -f "$1")"
CAPITOOL="$(readlink -f "$2")"
SIZES="${3:-300 1024}"
EARLIER="${4:+$(readlink -f "$4")}"
HERE="$(cd "$(dirname "$0")" && pwd)"
export OPENSSL_CONF="$HERE/../tests/openssl-gost.cnf"
GNU_TIME=/usr/bin/time
[ -x "$GNU_TIME" ] || { echo "GNU time ($GNU_TIME) is needed for the memory figures" >&2; exit 1; }

export NIMBO_NETWORK_INTERFACES=loopback
. "$HERE/bench-home.sh"

# measure PREFIX EXPECTED_CODE COMMAND...: seconds and peak MB of one program into ${PREFIX}_s, ${PREFIX}_mb. With
# MAY_FAIL set, a program that ends otherwise gives "failed" as its seconds instead of stopping the benchmark.
measure() {
  local prefix="$1" expected="$2"
  shift 2
  local rc=0
  "$GNU_TIME" -f "%e %M" -o "$T/time" "$@" >"$T/stdout" 2>"$T/stderr" || rc=$?
  if [ "$rc" -ne "$expected" ] && [ -n "${MAY_FAIL:-}" ]; then
    printf -v "${prefix}_s" 'failed'
    printf -v "${prefix}_mb" '(exit %s)' "$rc"
    return 1
  fi
  [ "$rc" -eq "$expected" ] || { echo "$* ended with $rc" >&2; cat "$T/stdout" "$T/stderr" >&2; exit 1; }
  read -r seconds kb < <(tail -n 1 "$T/time")
  printf -v "${prefix}_s" '%s' "$seconds"
  printf -v "${prefix}_mb" '%s' "$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
row() {
  if [ "$2" = failed ]; then
    printf '  %-52s %10s  %12s\n' "$1" "failed" "$3"
  else
    printf '  %-52s %8s s  %9s MB\n' "$1" "$2" "$3"
  fi
}
verified() { grep -q "^verified;1" "$T/stdout" || { echo "$1 did not verify" >&2; cat "$T/stdout" >&2; exit 1; }; }
same() { cmp -s "$T/data.bin" "$1" || { echo "$1 is not the data" >&2; exit 1; }; rm -f "$1"; }
# made COMMAND...: one of our programs making a message (exit code 1 on success).
made() {
  local rc=0
  "$@" >/dev/null || rc=$?
  [ "$rc" -eq 1 ] || { echo "$* ended with $rc" >&2; exit 1; }
}
pem() { openssl cms -cmsout -in "$1" -inform DER -outform PEM -out "$2"; }

# ours LABEL CONSOLE PREFIX: both rows of one of our programs for the job of the current section.
ours() {
  local label="$1" console="$2"
  if [ "$JOB" = verify ]; then
    measure der 1 "$console" -verify "$T/msg.der" && verified "$label -verify (DER)"
    measure arm 1 "$console" -verify "$T/msg.armoured" && verified "$label -verify (armour)"
  else
    measure der 1 "$console" -decr "$T/msg.der" "$T/out.der" && same "$T/out.der"
    measure arm 1 "$console" -decr "$T/msg.armoured" "$T/out.armoured" && same "$T/out.armoured"
  fi
  rm -f "$T"/out.*
  row "$label -$JOB, DER" "$der_s" "$der_mb"
  row "$label -$JOB, Base64" "$arm_s" "$arm_mb"
  printf -v "${3}_der_s" '%s' "$der_s"
  printf -v "${3}_der_mb" '%s' "$der_mb"
  printf -v "${3}_arm_s" '%s' "$arm_s"
  printf -v "${3}_arm_mb" '%s' "$arm_mb"
}

theirs() {
  if [ "$JOB" = verify ]; then
    measure oder 0 openssl cms -verify -in "$T/msg.der" -inform DER -binary -CAfile "$PKI/root.pem" -out /dev/null
    measure opem 0 openssl cms -verify -in "$T/msg.pem" -inform PEM -binary -CAfile "$PKI/root.pem" -out /dev/null
  else
    local recip=(-recip "$PKI/user.pem" -inkey "$PKI/user.key")
    measure oder 0 openssl cms -decrypt -in "$T/msg.der" -inform DER -binary "${recip[@]}" -out "$T/out.oder"
    same "$T/out.oder"
    measure opem 0 openssl cms -decrypt -in "$T/msg.pem" -inform PEM -binary "${recip[@]}" -out "$T/out.opem"
    same "$T/out.opem"
  fi
  local command="-verify"
  [ "$JOB" = verify ] || command="-decrypt"
  row "openssl cms $command -inform DER" "$oder_s" "$oder_mb"
  row "openssl cms $command -inform PEM" "$opem_s" "$opem_mb"
}

section() {
  echo
  echo "$1 of $MB MB"
  JOB="$2"
  pem "$T/msg.der" "$T/msg.pem"
  echo "  message: DER $(stat -c %s "$T/msg.der") bytes, ours in armour $(stat -c %s "$T/msg.armoured") bytes"
  ours "NimboConsoleTool" "$CONSOLE" now
  # An earlier build may refuse what it cannot hold.
  [ -z "$EARLIER" ] || MAY_FAIL=1 ours "earlier NimboConsoleTool" "$EARLIER" before
  theirs
  echo "    time against openssl: DER $(ratio "$now_der_s" "$oder_s")x, Base64 $(ratio "$now_arm_s" "$opem_s")x" \
    "(aim: at most 1.00x)"
  echo "    peak memory: DER $now_der_mb MB, Base64 $now_arm_mb MB (aim: under 100 MB at any size)"
  rm -f "$T"/msg.*
}

for MB in $SIZES; do
  head -c $((MB * 1048576)) /dev/urandom >"$T/data.bin"
  made "$CONSOLE" -sign -der -dn "Иванов" "$T/data.bin" "$T/msg.der"
  made "$CONSOLE" -sign -dn "Иванов" "$T/data.bin" "$T/msg.armoured"
  section "Verification of an attached signature" verify
  made "$CONSOLE" -encr -der -dn "Иванов" "$T/data.bin" "$T/msg.der"
  made "$CONSOLE" -encr -dn "Иванов" "$T/data.bin" "$T/msg.armoured"
  section "Decryption of an envelope" decr
  rm -f "$T/data.bin"
done

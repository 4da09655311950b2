#!/bin/bash
# NimboConsoleTool on large files beside the openssl command, printed side by side:
#   large-file-bench.sh NIMBO_CONSOLE CAPITOOL [BIG_MB] [HUGE_MB]
# Rows: the attached signing of a BIG_MB MB file (default 1024) against `openssl dgst -md_gost12_256` (the hashing
# floor) and `openssl cms -sign`, with each program's peak memory; its encryption against `openssl cms -encrypt`;
# the detached signing and verification of a sparse HUGE_MB MB file (default 4096, so past 4 GiB) against
# `openssl cms`, the signature checked by openssl as well; the attached signing of that file (DER and armour) and
# its encryption (BER from 4 GiB up), each read back by -verify and -decr (the plaintext compared with the file),
# with peak memory; `-verifyf` over a folder of one attached signature beside its original. Times are wall-clock
# seconds; peak memory is each program's own maximum resident set (GNU time).
# Everything runs in a temporary home with its own stores, on the file system of TMPDIR (or /tmp).
set -eu
CONSOLE="$(readlink -f "$1")"
CAPITOOL="$(readlink -f "$2")"
BIG_MB="${3:-1024}"
HUGE_MB="${4:-4096}"
HERE="$(cd "$(dirname "$0")" && pwd)"
export OPENSSL_CONF="$HERE/../tests/openssl-gost.cnf"
GNU_TIME=/usr/bin/time
[ -x "$GNU_TIME" ] || { echo "GNU time ($GNU_TIME) is needed for the memory figures" >&2; exit 1; }

export NIMBO_NETWORK_INTERFACES=loopback
. "$HERE/bench-home.sh"
SIGN=(-signer "$PKI/user.pem" -inkey "$PKI/user.key")

# measure PREFIX EXPECTED_CODE COMMAND...: seconds and peak MB of one program into ${PREFIX}_s, ${PREFIX}_mb.
measure() {
  local prefix="$1" expected="$2"
  shift 2
  local rc=0
  "$GNU_TIME" -f "%e %M" -o "$T/time" "$@" >"$T/stdout" 2>"$T/stderr" || rc=$?
  [ "$rc" -eq "$expected" ] || { echo "$* ended with $rc" >&2; cat "$T/stdout" "$T/stderr" >&2; exit 1; }
  read -r seconds kb < <(tail -n 1 "$T/time")
  printf -v "${prefix}_s" '%s' "$seconds"
  printf -v "${prefix}_mb" '%s' "$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
row() { printf '  %-56s %9.3f s  %8s MB\n' "$1" "$2" "${3:--}"; }

head -c $((BIG_MB * 1048576)) /dev/urandom >"$T/big.bin"
truncate -s $((HUGE_MB * 1048576)) "$T/huge.bin"
echo "Files: $BIG_MB MB of random bytes; $HUGE_MB MB sparse. File system: $(df -T "$T" | awk 'NR == 2 { print $2 }')"

echo
echo "Attached signing and encryption of $BIG_MB MB"
measure dgst 0 openssl dgst -md_gost12_256 "$T/big.bin"
measure sign 1 "$CONSOLE" -sign -dn "Иванов" -der "$T/big.bin" "$T/big.ours.sig"
measure armored 1 "$CONSOLE" -sign -dn "Иванов" "$T/big.bin" "$T/big.ours.p7s"
measure ossl_sign 0 openssl cms -sign -in "$T/big.bin" -binary -nodetach -noattr "${SIGN[@]}" -outform DER \
  -out "$T/big.ossl.sig"
openssl cms -verify -in "$T/big.ours.sig" -inform DER -binary -CAfile "$PKI/root.pem" -out /dev/null 2>/dev/null \
  || { echo "openssl does not verify our attached signature" >&2; exit 1; }
row "openssl dgst -md_gost12_256" "$dgst_s" "$dgst_mb"
row "NimboConsoleTool -sign -der, attached" "$sign_s" "$sign_mb"
row "NimboConsoleTool -sign, attached, armoured" "$armored_s" "$armored_mb"
row "openssl cms -sign -nodetach" "$ossl_sign_s" "$ossl_sign_mb"
echo "    attached -sign runs at $(ratio "$dgst_s" "$sign_s")x the hashing speed of openssl dgst (aim: at least 0.67;" \
  "openssl cms: $(ratio "$dgst_s" "$ossl_sign_s")x)"
echo "    attached -sign peaks at $(ratio "$sign_mb" "$BIG_MB")x the file (aim: at most 1.3x;" \
  "openssl cms: $(ratio "$ossl_sign_mb" "$BIG_MB")x)"

measure encr 1 "$CONSOLE" -encr -dn "Иванов" -der "$T/big.bin" "$T/big.ours.enc"
measure ossl_encr 0 openssl cms -encrypt -binary -gost89 -in "$T/big.bin" -outform DER -out "$T/big.ossl.enc" \
  "$PKI/user.pem"
row "NimboConsoleTool -encr" "$encr_s" "$encr_mb"
row "openssl cms -encrypt" "$ossl_encr_s" "$ossl_encr_mb"
echo "    -encr peaks at $(ratio "$encr_mb" "$BIG_MB")x the file (aim: at most 1.3x;" \
  "openssl cms: $(ratio "$ossl_encr_mb" "$BIG_MB")x)"
rm -f "$T"/big.ours.* "$T"/big.ossl.*

echo
echo "Detached and attached signing, verification and encryption of $HUGE_MB MB (sparse)"
measure huge_sign 1 "$CONSOLE" -sign -detach -der -dn "Иванов" "$T/huge.bin" "$T/huge.sig"
measure huge_verify 1 "$CONSOLE" -verify "$T/huge.sig" "$T/huge.bin"
grep -q "^verified;1" "$T/stdout" || { echo "-verify did not verify the detached signature" >&2; exit 1; }
measure ossl_huge_verify 0 openssl cms -verify -in "$T/huge.sig" -inform DER -binary -content "$T/huge.bin" \
  -CAfile "$PKI/root.pem" -out /dev/null
measure ossl_huge_sign 0 openssl cms -sign -in "$T/huge.bin" -binary -noattr "${SIGN[@]}" -outform DER \
  -out "$T/huge.ossl.sig"
row "NimboConsoleTool -sign -detach" "$huge_sign_s" "$huge_sign_mb"
row "openssl cms -sign (detached)" "$ossl_huge_sign_s" "$ossl_huge_sign_mb"
row "NimboConsoleTool -verify, detached" "$huge_verify_s" "$huge_verify_mb"
row "openssl cms -verify -content (our signature)" "$ossl_huge_verify_s" "$ossl_huge_verify_mb"
echo "    detached -sign and -verify peak at $huge_sign_mb and $huge_verify_mb MB (aim: under 64 MB each)"

rm -f "$T"/huge.*sig
measure huge_attached 1 "$CONSOLE" -sign -dn "Иванов" -der "$T/huge.bin" "$T/huge.attached.sig"
huge_attached_size=$(stat -c %s "$T/huge.attached.sig")
huge_attached_start=$(head -c 2 "$T/huge.attached.sig" | od -An -tx1 | tr -s ' ')
measure huge_attached_verify 1 "$CONSOLE" -verify "$T/huge.attached.sig"
grep -q "^verified;1" "$T/stdout" || { echo "-verify did not verify the attached signature in DER" >&2; exit 1; }
rm -f "$T/huge.attached.sig"
measure huge_armoured 1 "$CONSOLE" -sign -dn "Иванов" "$T/huge.bin" "$T/huge.attached.p7s"
measure huge_armoured_verify 1 "$CONSOLE" -verify "$T/huge.attached.p7s"
grep -q "^verified;1" "$T/stdout" || { echo "-verify did not verify the armoured attached signature" >&2; exit 1; }
rm -f "$T/huge.attached.p7s"
measure huge_encr 1 "$CONSOLE" -encr -dn "Иванов" "$T/huge.bin" "$T/huge.enc"
huge_encr_size=$(stat -c %s "$T/huge.enc")
measure huge_decr 1 "$CONSOLE" -decr "$T/huge.enc" "$T/huge.dec"
rm -f "$T/huge.enc"
cmp -s "$T/huge.bin" "$T/huge.dec" || { echo "-decr did not give back the encrypted file" >&2; exit 1; }
rm -f "$T/huge.dec"
row "NimboConsoleTool -sign -der, attached" "$huge_attached_s" "$huge_attached_mb"
row "NimboConsoleTool -verify, attached, DER" "$huge_attached_verify_s" "$huge_attached_verify_mb"
row "NimboConsoleTool -sign, attached, armoured" "$huge_armoured_s" "$huge_armoured_mb"
row "NimboConsoleTool -verify, attached, armoured" "$huge_armoured_verify_s" "$huge_armoured_verify_mb"
row "NimboConsoleTool -encr (Base64)" "$huge_encr_s" "$huge_encr_mb"
row "NimboConsoleTool -decr (Base64)" "$huge_decr_s" "$huge_decr_mb"
echo "    attached -sign and -encr peak at $huge_attached_mb, $huge_armoured_mb and $huge_encr_mb MB (aim: under 64 MB" \
  "each); the signature holds $huge_attached_size bytes and starts with$huge_attached_start, the envelope's text" \
  "$huge_encr_size"
echo "    their -verify and -decr peak at $huge_attached_verify_mb, $huge_armoured_verify_mb and $huge_decr_mb MB (aim:" \
  "under 100 MB each); the plaintext is the file byte for byte"

echo
echo "-verifyf over an attached signature of 100 MB beside its original"
head -c $((100 * 1048576)) /dev/urandom >"$T/hundred.bin"
mkdir -p "$T/folder" "$T/alone"
measure attach 1 "$CONSOLE" -sign -dn "Иванов" -der "$T/hundred.bin" "$T/folder/doc.bin.sig"
cp "$T/folder/doc.bin.sig" "$T/alone/"
cp "$T/hundred.bin" "$T/folder/doc.bin"
measure beside 1 "$CONSOLE" -verifyf -dir "$T/folder" -filter "*.sig"
measure alone 1 "$CONSOLE" -verifyf -dir "$T/alone" -filter "*.sig"
row "NimboConsoleTool -verifyf, original beside the signature" "$beside_s" "$beside_mb"
row "NimboConsoleTool -verifyf, signature alone" "$alone_s" "$alone_mb"
echo "    the original beside the signature adds $(awk -v a="$beside_mb" -v b="$alone_mb" 'BEGIN { printf "%.1f", a - b }') MB" \
  "(aim: a few MB at most: it is checked in blocks of 1 MB)"

#!/bin/bash
# NimboConsoleTool against the openssl command on the same files, printed side by side, ROUNDS times (default 3):
#   [EARLIER_CONSOLE=OLD_NIMBO_CONSOLE] console-bench.sh NIMBO_CONSOLE CAPITOOL [FILES] [BIG_MB]
# Rows: -signf over FILES files of 10 KB against a shell loop of `openssl cms -sign` and against
# `xargs -P <CPUs> openssl cms -sign`; -verifyf over their
# signatures against a loop of `openssl cms -verify`, once with the default settings (the connectivity probe goes
# to the configured public host), once with the probe answered by a listener on 127.0.0.1 and once so with the
# signatures beside their data, with the cores it keeps busy (CPU time / wall time) over them and over a folder of
# CORES_FILES signatures (default 5,000: a run over 1,000 files lasts about 0.1 s, where its serial start and end
# weigh most) beside `xargs -P <CPUs> openssl cms -verify` of that folder, and its threads under `taskset -c 0`; the detached
# verification of a BIG_MB MB file against `openssl cms -verify -content`; the encryption of that file against
# `openssl cms -encrypt` and the decryption of openssl's envelope of it against `openssl cms -decrypt`; the attached
# signing and verification of it against `openssl cms` and `openssl dgst`. With EARLIER_CONSOLE naming another
# build of NimboConsoleTool, its -signf and -verifyf run on the same files in each round, printed beside ours.
# Times are wall-clock seconds; peak memory is each program's own maximum resident set (GNU time). The summary
# gives the min / median over the rounds of each round's ratio. Everything runs in a temporary home with its
# own stores, on the file system of TMPDIR (or /tmp); the signer's root is trusted and no revocation list is
# installed, so every verification checks the network.
set -eu
CONSOLE="$(readlink -f "$1")"
EARLIER="${EARLIER_CONSOLE:+$(readlink -f "$EARLIER_CONSOLE")}"
CAPITOOL="$(readlink -f "$2")"
FILES="${3:-1000}"
CORES_FILES="${CORES_FILES:-5000}"
BIG_MB="${4:-100}"
ROUNDS="${ROUNDS:-3}"
HERE="$(cd "$(dirname "$0")" && pwd)"
export OPENSSL_CONF="$HERE/../tests/openssl-gost.cnf"
GNU_TIME=/usr/bin/time
[ -x "$GNU_TIME" ] || { echo "GNU time ($GNU_TIME) is needed for the memory figures" >&2; exit 1; }

unset NIMBO_PROBE_HOST NIMBO_PROBE_PORT NIMBO_NETWORK_INTERFACES
. "$HERE/bench-home.sh"
LISTENER=""
cleanup() {
  [ -z "$LISTENER" ] || kill "$LISTENER" 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
SIGN=(-signer "$PKI/user.pem" -inkey "$PKI/user.key")

# A listener on a free loopback port that accepts the probe's connections.
PORT_FILE="$T/probe-port"
python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    s.accept()[0].close()
' "$PORT_FILE" &
LISTENER=$!
for _ in $(seq 1 50); do [ -s "$PORT_FILE" ] && break; sleep 0.1; done
PROBE_PORT="$(cat "$PORT_FILE")"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# measure RESULT_PREFIX EXPECTED_CODE COMMAND...: seconds, peak MB and cores kept busy (CPU time / wall time) of one
# program into ${PREFIX}_s, ${PREFIX}_mb, ${PREFIX}_cores.
measure() {
  local prefix="$1" expected="$2"
  shift 2
  local rc=0
  "$GNU_TIME" -f "%e %M %P" -o "$T/time" "$@" >/dev/null 2>"$T/stderr" || rc=$?
  [ "$rc" -eq "$expected" ] || { echo "$* ended with $rc" >&2; cat "$T/stderr" >&2; exit 1; }
  read -r seconds kb cpu < <(tail -n 1 "$T/time")
  printf -v "${prefix}_s" '%s' "$seconds"
  printf -v "${prefix}_cores" '%s' "$(awk -v p="${cpu%\%}" 'BEGIN { printf "%.1f", p / 100 }')"
  printf -v "${prefix}_mb" '%s' "$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
row() { printf '  %-56s %9.3f s  %8s MB\n' "$1" "$2" "${3:--}"; }
declare -A RATIOS
note() {  # note KEY VALUE TEXT: a ratio of this round, printed and kept for the summary
  RATIOS[$1]="${RATIOS[$1]:-} $2"
  printf '    %s\n' "$3"
}

mkdir -p "$T/data"
for i in $(seq 1 "$FILES"); do
  head -c 10240 /dev/urandom >"$T/data/f$i.bin"
done
head -c $((BIG_MB * 1048576)) /dev/urandom >"$T/big.bin"
mkdir -p "$T/cores"
for i in $(seq 1 "$CORES_FILES"); do
  head -c 10240 /dev/urandom >"$T/cores/f$i.bin"
done
"$CONSOLE" -signf -dir "$T/cores" -dn "Иванов" -der >/dev/null 2>&1 || true
rm -f "$T/cores"/*.bin
BIG_BYTES_MB=$(awk -v b="$(stat -c %s "$T/big.bin")" 'BEGIN { printf "%.1f", b / 1048576 }')
FOLDER_MB=$(du -sm "$T/data" | cut -f1)
echo "Files: $FILES of 10 KB ($FOLDER_MB MB), $CORES_FILES signatures for the busy cores; one of $BIG_BYTES_MB MB." \
  "Rounds: $ROUNDS. File system: $(df -T "$T" | awk 'NR == 2 { print $2 }')"

for round in $(seq 1 "$ROUNDS"); do
  echo
  echo "Round $round"
  rm -rf "$T/ours" "$T/earlier" "$T/loop" "$T/xargs" "$T/verify"
  mkdir -p "$T/ours" "$T/earlier" "$T/loop" "$T/xargs" "$T/verify"
  for d in ours earlier loop xargs; do cp "$T/data"/*.bin "$T/$d/"; done
  sync

  # The earlier build goes first every other round, so that neither always finds the disk the other left.
  if [ -n "$EARLIER" ] && [ $((round % 2)) -eq 0 ]; then
    measure earlier_signf 1 "$EARLIER" -signf -dir "$T/earlier" -dn "Иванов" -der
    measure signf 1 "$CONSOLE" -signf -dir "$T/ours" -dn "Иванов" -der
  else
    measure signf 1 "$CONSOLE" -signf -dir "$T/ours" -dn "Иванов" -der
    [ -z "$EARLIER" ] || measure earlier_signf 1 "$EARLIER" -signf -dir "$T/earlier" -dn "Иванов" -der
  fi
  t0=$(now)
  for f in "$T/loop"/*.bin; do
    openssl cms -sign -in "$f" -binary -nodetach -noattr "${SIGN[@]}" -outform DER -out "$f.sig"
  done
  t1=$(now)
  loop_sign=$(elapsed "$t0" "$t1")
  CPUS=$(nproc)
  measure xargs_sign 0 sh -c "ls '$T/xargs'/*.bin | xargs -P $CPUS -I{} openssl cms -sign -in {} -binary -nodetach \
    -noattr -signer '$PKI/user.pem' -inkey '$PKI/user.key' -outform DER -out {}.sig"
  row "NimboConsoleTool -signf ($FILES files, one process)" "$signf_s" "$signf_mb"
  [ -z "$EARLIER" ] || row "earlier NimboConsoleTool -signf" "$earlier_signf_s" "$earlier_signf_mb"
  row "shell loop of openssl cms -sign" "$loop_sign"
  row "xargs -P $CPUS openssl cms -sign" "$xargs_sign_s" "$xargs_sign_mb"
  r=$(ratio "$loop_sign" "$signf_s")
  note signf "$r" "-signf is ${r}x faster than the loop (aim: at least 15x)"
  r=$(ratio "$signf_s" "$xargs_sign_s")
  note signf_xargs "$r" "-signf takes ${r}x the time of xargs -P $CPUS openssl"
  if [ -n "$EARLIER" ]; then
    r=$(ratio "$loop_sign" "$earlier_signf_s")
    note signf_earlier_loop "$r" "earlier -signf is ${r}x faster than the loop"
    r=$(ratio "$signf_s" "$earlier_signf_s")
    note signf_earlier "$r" "-signf takes ${r}x the earlier build's time (aim: at most 1.0x)"
  fi

  mv "$T/ours"/*.sig "$T/verify/"
  measure verifyf 1 "$CONSOLE" -verifyf -dir "$T/verify"
  t0=$(now)
  for f in "$T/verify"/*.sig; do
    openssl cms -verify -in "$f" -inform DER -binary -CAfile "$PKI/root.pem" -out /dev/null 2>/dev/null
  done
  t1=$(now)
  loop_verify=$(elapsed "$t0" "$t1")
  measure local 1 env NIMBO_PROBE_HOST=127.0.0.1 NIMBO_PROBE_PORT="$PROBE_PORT" \
    "$CONSOLE" -verifyf -dir "$T/verify"
  if [ -n "$EARLIER" ]; then
    measure earlier_verifyf 1 "$EARLIER" -verifyf -dir "$T/verify"
    measure earlier_local 1 env NIMBO_PROBE_HOST=127.0.0.1 NIMBO_PROBE_PORT="$PROBE_PORT" \
      "$EARLIER" -verifyf -dir "$T/verify"
  fi
  row "NimboConsoleTool -verifyf, default settings" "$verifyf_s" "$verifyf_mb"
  [ -z "$EARLIER" ] || row "earlier NimboConsoleTool -verifyf, default settings" "$earlier_verifyf_s" \
    "$earlier_verifyf_mb"
  row "NimboConsoleTool -verifyf, probe answered on 127.0.0.1" "$local_s" "$local_mb"
  [ -z "$EARLIER" ] || row "earlier NimboConsoleTool -verifyf, probe on 127.0.0.1" "$earlier_local_s" \
    "$earlier_local_mb"
  row "shell loop of openssl cms -verify" "$loop_verify"
  r=$(ratio "$loop_verify" "$verifyf_s")
  note verifyf "$r" "-verifyf (default settings) is ${r}x faster than the loop (aim: at least 10x)"
  r=$(ratio "$loop_verify" "$local_s")
  note verifyf_local "$r" "-verifyf (probe answered locally) is ${r}x faster than the loop (aim: at least 10x)"
  # The same signatures beside their data, each checked against the file beside it.
  cp "$T/verify"/*.sig "$T/ours/"
  measure beside 1 env NIMBO_PROBE_HOST=127.0.0.1 NIMBO_PROBE_PORT="$PROBE_PORT" \
    "$CONSOLE" -verifyf -dir "$T/ours" -filter "*.sig"
  row "NimboConsoleTool -verifyf beside the data, local probe" "$beside_s" "$beside_mb"
  r=$(ratio "$loop_verify" "$beside_s")
  note verifyf_beside "$r" "-verifyf beside the data is ${r}x faster than the loop (aim: at least 40x)"
  CPUS=$(nproc)
  if [ -n "$EARLIER" ]; then
    r=$(ratio "$verifyf_s" "$earlier_verifyf_s")
    note verifyf_earlier "$r" "-verifyf (default settings) takes ${r}x the earlier build's time"
    r=$(ratio "$local_s" "$earlier_local_s")
    note verifyf_local_earlier "$r" "-verifyf (probe answered locally) takes ${r}x the earlier build's time"
  fi
  measure cores 1 env NIMBO_PROBE_HOST=127.0.0.1 NIMBO_PROBE_PORT="$PROBE_PORT" "$CONSOLE" -verifyf -dir "$T/cores"
  measure xargs 0 sh -c "ls '$T/cores'/*.sig | xargs -P $CPUS -I{} openssl cms -verify -in {} -inform DER -binary \
    -CAfile '$PKI/root.pem' -out /dev/null 2>/dev/null"
  row "NimboConsoleTool -verifyf, $CORES_FILES files, local probe" "$cores_s" "$cores_mb"
  row "xargs -P $CPUS openssl cms -verify, $CORES_FILES files" "$xargs_s" "$xargs_mb"
  note verifyf_cores "$cores_cores" "-verifyf keeps $cores_cores of $CPUS cores busy over $CORES_FILES files ($local_cores over $FILES), xargs -P $CPUS openssl $xargs_cores (aim: at least $((CPUS - 1)))"
  # Its workers follow the processors the process may use: under taskset one CPU, one thread checks.
  env NIMBO_PROBE_HOST=127.0.0.1 NIMBO_PROBE_PORT="$PROBE_PORT" taskset -c 0 "$CONSOLE" -verifyf -dir "$T/verify" \
    >/dev/null 2>&1 &
  pid=$!
  threads=0
  while [ -r "/proc/$pid/status" ]; do
    n=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ "${n:-0}" -gt "$threads" ] && threads=$n
    sleep 0.01
  done
  wait "$pid" || true
  printf '    under taskset -c 0 -verifyf ran at most %s threads (the checks on one of them)\n' "$threads"

  rm -f "$T"/big.*.sig "$T"/big.*.enc
  measure dgst 0 openssl dgst -md_gost12_256 "$T/big.bin"
  openssl cms -sign -in "$T/big.bin" -binary "${SIGN[@]}" -outform DER -out "$T/big.detached.sig"
  measure detached 1 "$CONSOLE" -verify "$T/big.detached.sig" "$T/big.bin"
  measure ossl_detached 0 openssl cms -verify -in "$T/big.detached.sig" -inform DER -binary -content "$T/big.bin" \
    -CAfile "$PKI/root.pem" -out /dev/null
  row "openssl dgst -md_gost12_256" "$dgst_s" "$dgst_mb"
  row "NimboConsoleTool -verify, detached" "$detached_s" "$detached_mb"
  row "openssl cms -verify -content" "$ossl_detached_s" "$ossl_detached_mb"
  r=$(ratio "$detached_s" "$ossl_detached_s")
  note detached "$r" "detached -verify takes ${r}x the openssl time (aim: at most 1.0x)"
  r=$(ratio "$detached_mb" "$BIG_BYTES_MB")
  note detached_mem "$r" "detached -verify peaks at ${r}x the file (aim: at most 1.2x)"

  measure encr 1 "$CONSOLE" -encr -dn "Иванов" -der "$T/big.bin" "$T/big.ours.enc"
  measure ossl_encr 0 openssl cms -encrypt -binary -gost89 -in "$T/big.bin" -outform DER -out "$T/big.ossl.enc" \
    "$PKI/user.pem"
  row "NimboConsoleTool -encr" "$encr_s" "$encr_mb"
  row "openssl cms -encrypt" "$ossl_encr_s" "$ossl_encr_mb"
  r=$(ratio "$encr_mb" "$BIG_BYTES_MB")
  note encr_mem "$r" "-encr peaks at ${r}x the file, openssl at $(ratio "$ossl_encr_mb" "$BIG_BYTES_MB")x (aim: at most 2.2x)"

  measure decr 1 "$CONSOLE" -decr "$T/big.ossl.enc" "$T/big.ours.dec"
  measure ossl_decr 0 openssl cms -decrypt -binary -inform DER -in "$T/big.ossl.enc" -recip "$PKI/user.pem" \
    -inkey "$PKI/user.key" -out "$T/big.ossl.dec"
  cmp -s "$T/big.ours.dec" "$T/big.bin" || { echo "-decr did not give the file back" >&2; exit 1; }
  rm -f "$T/big.ours.dec" "$T/big.ossl.dec"
  row "NimboConsoleTool -decr" "$decr_s" "$decr_mb"
  row "openssl cms -decrypt" "$ossl_decr_s" "$ossl_decr_mb"
  r=$(ratio "$decr_s" "$ossl_decr_s")
  note decr "$r" "-decr takes ${r}x the openssl time (aim: at most 1.0x)"
  r=$(ratio "$decr_mb" "$BIG_BYTES_MB")
  note decr_mem "$r" "-decr peaks at ${r}x the file, openssl at $(ratio "$ossl_decr_mb" "$BIG_BYTES_MB")x (aim: at most 1.3x)"

  measure sign 1 "$CONSOLE" -sign -dn "Иванов" -der "$T/big.bin" "$T/big.ours.sig"
  measure verify 1 "$CONSOLE" -verify "$T/big.ours.sig"
  measure ossl_sign 0 openssl cms -sign -in "$T/big.bin" -binary -nodetach -noattr "${SIGN[@]}" -outform DER \
    -out "$T/big.ossl.sig"
  measure ossl_verify 0 openssl cms -verify -in "$T/big.ossl.sig" -inform DER -binary -CAfile "$PKI/root.pem" \
    -out /dev/null
  row "NimboConsoleTool -sign -der, attached" "$sign_s" "$sign_mb"
  row "openssl cms -sign -nodetach" "$ossl_sign_s" "$ossl_sign_mb"
  row "NimboConsoleTool -verify, attached" "$verify_s" "$verify_mb"
  row "openssl cms -verify" "$ossl_verify_s" "$ossl_verify_mb"
  r=$(ratio "$sign_s" "$ossl_sign_s")
  note sign "$r" "attached -sign takes ${r}x the openssl time"
  r=$(ratio "$verify_s" "$ossl_verify_s")
  note verify "$r" "attached -verify takes ${r}x the openssl time"
done

echo
echo "Summary over $ROUNDS rounds (min / median of the rounds' ratios)"
summary() {  # summary KEY TEXT
  printf '  %-62s %s\n' "$2" "$(echo ${RATIOS[$1]} | tr ' ' '\n' | sort -g | awk '
    { v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f / %.2f", v[1], m }')"
}
summary signf "-signf, times faster than the openssl loop (aim >= 15)"
summary signf_xargs "-signf, x the time of xargs -P openssl"
if [ -n "$EARLIER" ]; then
  summary signf_earlier_loop "earlier -signf, times faster than the openssl loop"
  summary signf_earlier "-signf, x the earlier build's time (aim <= 1.0)"
fi
summary verifyf "-verifyf default settings, times faster (aim >= 10)"
summary verifyf_local "-verifyf probe answered locally, times faster (aim >= 10)"
summary verifyf_beside "-verifyf beside the data, times faster (aim >= 40)"
if [ -n "$EARLIER" ]; then
  summary verifyf_earlier "-verifyf default settings, x the earlier build's time"
  summary verifyf_local_earlier "-verifyf probe answered locally, x the earlier build's time"
fi
summary verifyf_cores "-verifyf of $CORES_FILES files, cores busy (aim >= CPUs - 1)"
summary detached "detached -verify, x openssl time (aim <= 1.0)"
summary detached_mem "detached -verify peak memory, x file (aim <= 1.2)"
summary encr_mem "-encr peak memory, x file (aim <= 2.2)"
summary decr "-decr, x openssl time (aim <= 1.0)"
summary decr_mem "-decr peak memory, x file (aim <= 1.3)"
summary sign "attached -sign, x openssl time"
summary verify "attached -verify, x openssl time"

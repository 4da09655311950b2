#!/bin/sh
# Makes and handles the token folders of the software token ($SOFTTOKEN_DIR layout, see softtoken.h).
#   softtoken-token.sh create DIR SLOT CERT KEY [--id HEX] [--label TEXT] [--model TEXT] [--type N] [--class N]
#       makes DIR/SLOT with the certificate (PEM or DER) and its private key (PKCS#8 PEM) under one CKA_ID
#       (default: the first 8 bytes of the certificate's SHA-1, lower-case hex); the user PIN is read from the
#       first line of standard input. Run again with another certificate to add it to the same token.
#   softtoken-token.sh pull DIR SLOT      takes the token out of its reader
#   softtoken-token.sh insert DIR SLOT    puts it back (sessions opened before do not survive)
set -e
usage() { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 3 ] || usage
CMD="$1" DIR="$2" SLOT="$3"
shift 3
case "$SLOT" in ''|*[!0-9]*) echo "slot must be a number" >&2; exit 2 ;; esac
TOKEN="$DIR/$SLOT"

insert() { date +%s%N > "$TOKEN/present.tmp" && mv "$TOKEN/present.tmp" "$TOKEN/present"; }

case "$CMD" in
pull)
  rm -f "$TOKEN/present" ;;
insert)
  [ -d "$TOKEN" ] || { echo "no token folder $TOKEN" >&2; exit 1; }
  insert ;;
create)
  [ $# -ge 2 ] || usage
  CERT="$1" KEY="$2"
  shift 2
  ID="" LABEL="Token $SLOT" MODEL="Rutoken ECP" TYPE=1 CLASS=1
  while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case "$1" in
    --id) ID="$2" ;;
    --label) LABEL="$2" ;;
    --model) MODEL="$2" ;;
    --type) TYPE="$2" ;;
    --class) CLASS="$2" ;;
    *) usage ;;
    esac
    shift 2
  done
  mkdir -p "$TOKEN"
  TMP="$TOKEN/cert.tmp"
  if head -c 11 "$CERT" | grep -q -- '-----BEGIN'; then
    openssl x509 -in "$CERT" -outform DER -out "$TMP"
  else
    cp "$CERT" "$TMP"
  fi
  [ -n "$ID" ] || ID=$(sha1sum < "$TMP" | cut -c1-16)
  case "$ID" in *[!0-9a-f]*) echo "id must be lower-case hex" >&2; rm -f "$TMP"; exit 2 ;; esac
  N=""
  while [ -e "$TOKEN/$ID$N.cer" ] || [ -e "$TOKEN/$ID$N.key" ]; do N=".$(( ${N#.} + 1 ))"; done
  mv "$TMP" "$TOKEN/$ID$N.cer"
  (umask 077 && cp "$KEY" "$TOKEN/$ID$N.key")
  if [ ! -f "$TOKEN/token.conf" ]; then
    IFS= read -r PIN || [ -n "$PIN" ] || { echo "the PIN is read from standard input" >&2; exit 2; }
    HASH=$(printf '%s' "$PIN" | sha256sum | cut -d' ' -f1)
    PIN=""
    printf 'label=%s\nmodel=%s\nserial=%08d\ntype=%s\nclass=%s\npin-sha256=%s\n' \
      "$LABEL" "$MODEL" "$SLOT" "$TYPE" "$CLASS" "$HASH" > "$TOKEN/token.conf"
  fi
  insert
  echo "$ID$N" ;;
*)
  usage ;;
esac

#!/bin/sh
# "Добавить подпись" from the file manager in a home with two store certificates and one token certificate, and with
# neither zenity nor kdialog to choose with: the installed action wrapper hands the choice to the program, whose own
# chooser asks; the certificate chosen there co-signs, and `openssl cms` finds the signers. Once before the program
# has ever run in that home (no list of labels yet) and once after. Runs the installed program on a virtual display
# of its own and answers it with the keyboard; skipped without Xvfb or xdotool. What the chooser lists is checked by
# the page's own test.
# Arguments: the build folder, the source folder; SHOTS names a folder for a picture of each chooser (ImageMagick).
set -e
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed: skipped"; exit 77; }
done
work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null

# A home of its own, two certificates in the store, one on a software token.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export CAPI_HOME="$work/capi" CAPI_MACHINE_HOME="$work/capi-machine" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pki="$build/tests/pki"
for name in user user512; do
  "$build/platform/capitool/capitool" import --cert "$pki/$name.pem" --key "$pki/$name.key" >/dev/null
done
export SOFTTOKEN_DIR="$work/tokens" NIMBO_RUTOKEN_MODULE="$build/platform/softtoken/libsofttoken-rutoken.so"
echo 12345678 | sh "$source/platform/softtoken/softtoken-token.sh" create "$SOFTTOKEN_DIR" 1 "$pki/user2.pem" \
  "$pki/user2.key" >/dev/null
# No outside service, no update, no network check.
export NIMBO_JACARTA_MODULE=/nonexistent/jacarta.so NIMBO_UPDATER=/nonexistent/update
export NIMBO_WEB_SERVICE_BASE=http://127.0.0.1:1 NIMBO_REGISTRY_URL=http://127.0.0.1:1 NIMBO_FSFR_URL=http://127.0.0.1:1
export NIMBO_NETWORK_INTERFACES=loopback OPENSSL_CONF="$source/tests/openssl-gost.cnf"

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 860x611x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$(head -n 1 "$work/display")"
unset QT_QPA_PLATFORM

# The file manager's search path without a certificate chooser.
mkdir "$work/bin"
for tool in sh dirname readlink grep tr; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done

# Waits up to 30 s for a shown window titled as the first argument, other than the window the second argument names;
# prints its id.
window() {
  for _ in $(seq 150); do
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
      [ "$id" = "$2" ] || { echo "$id"; return 0; }
    done
    sleep 0.2
  done
  echo "no window \"$1\"" >&2
  return 1
}

# Types the keys into the window, as the user at the keyboard.
press() {
  target=$1
  shift
  xdotool windowfocus --sync "$target"
  sleep 0.5
  xdotool key "$@"
}

# The common names of the signers of a signature, one a line, sorted, as `openssl cms` finds them.
signers() {
  openssl cms -verify -noverify -binary -inform DER -in "$1" -signer "$work/signers.pem" -out /dev/null 2>/dev/null
  awk -v dir="$work" '/BEGIN CERTIFICATE/ { n++ } { print > (dir "/one-" n ".pem") }' "$work/signers.pem"
  for pem in "$work"/one-*.pem; do
    openssl x509 -in "$pem" -noout -subject -nameopt utf8,sep_multiline | sed -n 's/^ *CN=//p'
    rm "$pem"
  done | sort
}

# "Добавить подпись" on the signature: the chooser is answered with the keys given (the first store certificate is
# proposed), the warning about the test certificate with "Продолжить", the success box with Enter.
cosign() {
  PATH="$work/bin" "$work/prefix/bin/nimbo-client-action" -addsign "$1" &
  action=$!
  chooser=$(window "Нимбо.подпись")
  sleep 1
  [ -z "$SHOTS" ] || import -window root "$SHOTS/$2.png"
  shift 2
  press "$chooser" "$@"
  press "$(window "Нимбо.подпись" "$chooser")" Tab space
  press "$(window "Нимбо фарлон")" Return
  wait "$action"
}

openssl cms -sign -binary -nodetach -in "$source/README.md" -signer "$pki/qacc.pem" -inkey "$pki/qacc.key" \
  -outform DER -out "$work/readme.sig"
printf 'Аккредитованный Тест\n' | cmp - "$(signers "$work/readme.sig" > "$work/names"; echo "$work/names")"

# Before the first start there is no list of labels: the program asks.
test ! -e "$XDG_CONFIG_HOME/FarlonTechnology/sertificate_names.ini"
cosign "$work/readme.sig" addsign-chooser-first-start Return
printf 'Аккредитованный Тест\nИванов Иван Иванович\n' | cmp - "$(signers "$work/readme.sig" > "$work/names"; echo "$work/names")"

# After it the list holds two labels, and there is still nothing to choose with: the program asks again.
test "$(grep -c . "$XDG_CONFIG_HOME/FarlonTechnology/sertificate_names.ini")" -eq 2
cosign "$work/readme.sig" addsign-chooser-second-start Down Return
printf 'Аккредитованный Тест\nИванов Иван Иванович\nСидоров 512\n' | cmp - "$(signers "$work/readme.sig" > "$work/names"; echo "$work/names")"
echo "co-signing from the file manager with the program's chooser: ok"

#!/bin/sh
# The format check with stand-in clang-format programs: with clang-format 14 it checks the tree's sources and fails
# when they are off; with another major version, or none, it is skipped (77) and names the version it needs and the
# one it found.
CHECK="$(dirname "$0")/../../scripts/check-format.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILED=0

# fake NAME VERSION-LINE EXIT: a clang-format that prints VERSION-LINE and otherwise records its arguments.
fake() {
  cat > "$WORK/$1" <<SCRIPT
#!/bin/sh
if [ "\$1" = --version ]; then echo "$2"; exit 0; fi
echo "\$@" > "$WORK/$1.args"
exit $3
SCRIPT
  chmod +x "$WORK/$1"
}

# expect NAME PROGRAM STATUS TEXT...: the check run with PROGRAM exits STATUS and its output holds every TEXT.
expect() {
  NAME=$1 PROGRAM=$2 STATUS=$3
  shift 3
  OUTPUT=$(CLANG_FORMAT="$PROGRAM" sh "$CHECK" 2>&1)
  GOT=$?
  if [ "$GOT" -ne "$STATUS" ]; then
    echo "FAIL $NAME: exit $GOT, expected $STATUS: $OUTPUT"
    FAILED=1
  fi
  for TEXT in "$@"; do
    case $OUTPUT in
      *"$TEXT"*) ;;
      *) echo "FAIL $NAME: no \"$TEXT\" in: $OUTPUT"; FAILED=1 ;;
    esac
  done
}

fake cf14 "Debian clang-format version 14.0.6" 0
fake cf14off "Ubuntu clang-format version 14.0.0-1ubuntu1" 1
fake cf17 "Debian clang-format version 17.0.6 (++20231209124227+6009708b4367-1~exp1~20231209124336.77)" 0
fake cf9 "clang-format version 9.0.1" 0

expect "version 14" "$WORK/cf14" 0
if ! grep -q -- "--dry-run --Werror .*core/" "$WORK/cf14.args" 2> /dev/null; then
  echo "FAIL version 14: the tree's sources were not checked"
  FAILED=1
fi
expect "version 17" "$WORK/cf17" 77 "clang-format 14" "clang-format 17"
expect "version 9" "$WORK/cf9" 77 "clang-format 14" "clang-format 9"
expect "no program" "$WORK/none" 77 "clang-format 14" "$WORK/none was not found"
# The version alone, as the build's configuration asks: the sources are not checked.
if ! CLANG_FORMAT="$WORK/cf14off" sh "$CHECK" --version-only || [ -e "$WORK/cf14off.args" ]; then
  echo "FAIL --version-only: the version 14 was refused or the sources were checked"
  FAILED=1
fi
expect "version 14, sources off the style" "$WORK/cf14off" 1
for NAME in cf17 cf9; do
  if [ -e "$WORK/$NAME.args" ]; then
    echo "FAIL $NAME: the check ran with another version"
    FAILED=1
  fi
done
exit $FAILED

#!/bin/sh
# Installs into a temporary prefix, validates the desktop entry and runs one action's wrapper with a recording
# stand-in for the program: the switch and each selected path must arrive as arguments of their own.
set -e
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
app="$work/prefix/share/applications/nimbo-client.desktop"
menu="$work/prefix/share/kio/servicemenus/nimbo-client.desktop"
test -x "$work/prefix/bin/NimboConsoleTool"
test -x "$work/prefix/bin/nimbo-client-action"
test -f "$menu"
desktop-file-validate "$app"
grep -q "^Exec=$work/prefix/bin/nimbo-client-action -sign %F\$" "$app"
grep -q "^Exec=$work/prefix/bin/nimbo-client-action -countersig %F\$" "$menu"

cat > "$work/client" <<'STUB'
#!/bin/sh
for a in "$@"; do printf '[%s]\n' "$a"; done > "$RECORD"
STUB
chmod +x "$work/client"
export NIMBO_CLIENT="$work/client" RECORD="$work/args"
"$work/prefix/bin/nimbo-client-action" -sign "/d/a b.txt" "/d/отчёт.xml" '/d/c;d "e".txt'
printf '[-sign]\n[/d/a b.txt]\n[/d/отчёт.xml]\n[/d/c;d "e".txt]\n' | cmp - "$work/args"

# "-addsign" ends the arguments with the only certificate label, double quotes turned into apostrophes.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/FarlonTechnology"
printf 'ООО "Ромашка" (до 01.01.2030)\n' > "$XDG_CONFIG_HOME/FarlonTechnology/sertificate_names.ini"
"$work/prefix/bin/nimbo-client-action" -addsign "/d/a.sig" "/d/b.sig"
printf "[-addsign]\n[/d/a.sig]\n[/d/b.sig]\n[ООО 'Ромашка' (до 01.01.2030)]\n" | cmp - "$work/args"
echo "install and actions: ok"

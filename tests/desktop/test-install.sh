#!/bin/sh
# Installs into a temporary prefix, checks that the installed programs run without the build tree and that the PDF
# module lies in the installation's library folder, validates the desktop entry and runs one action's wrapper with a recording stand-in for the program: the switch and each selected
# path must arrive as arguments of their own.
set -e
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
app="$work/prefix/share/applications/nimbo-client.desktop"
menu="$work/prefix/share/kio/servicemenus/nimbo-client.desktop"
test -x "$work/prefix/bin/NimboConsoleTool"
test -x "$work/prefix/bin/client"
# The installed programs load nothing from the build tree.
find "$work/prefix" -path "*/nimbo/libnimbopdf.so" | grep -q .
for program in NimboConsoleTool client; do
  if ldd "$work/prefix/bin/$program" | grep -e "not found" -e "$(cd "$build" && pwd -P)/"; then
    exit 1
  fi
done
"$work/prefix/bin/NimboConsoleTool" -v | grep -q "^FarlonClient "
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
# With two labels and kdialog to choose (no zenity), the chosen label follows the selected paths.
printf 'ООО Ромашка Иванов (до 01.01.2030)\nАО Лютик Петров (до 02.02.2030)\n' \
  > "$XDG_CONFIG_HOME/FarlonTechnology/sertificate_names.ini"
mkdir "$work/bin"
for tool in sh dirname readlink grep tr; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
# With nothing to choose with, and with no list yet (the program has not run in this home), the label is left
# empty: the program asks with its own list.
PATH="$work/bin" "$work/prefix/bin/nimbo-client-action" -addsign "/d/a.sig" "/d/b c.sig"
printf "[-addsign]\n[/d/a.sig]\n[/d/b c.sig]\n[]\n" | cmp - "$work/args"
mv "$XDG_CONFIG_HOME/FarlonTechnology/sertificate_names.ini" "$work/names"
PATH="$work/bin" "$work/prefix/bin/nimbo-client-action" -addsign "/d/a.sig"
printf "[-addsign]\n[/d/a.sig]\n[]\n" | cmp - "$work/args"
mv "$work/names" "$XDG_CONFIG_HOME/FarlonTechnology/sertificate_names.ini"
cat > "$work/bin/kdialog" <<'STUB'
#!/bin/sh
shift 4
printf '%s\n' "$2"
STUB
chmod +x "$work/bin/kdialog"
PATH="$work/bin" "$work/prefix/bin/nimbo-client-action" -addsign "/d/a.sig" "/d/b c.sig"
printf "[-addsign]\n[/d/a.sig]\n[/d/b c.sig]\n[АО Лютик Петров (до 02.02.2030)]\n" | cmp - "$work/args"
echo "install and actions: ok"

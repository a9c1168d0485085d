#!/usr/bin/env bash
# Drives the bridge from inside the real page (glimbra-gui-test runs the page
# script bridge_page.js and copies the console to stdout) on the X server in
# $DISPLAY. Usage: bridge.sh GLIMBRA_GUI_TEST
set -u
program=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data
mkdir -p "$work/in" "$work/out"
# A 2 × 1 RGB PNG, written byte for byte so the test needs no image tool.
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07\x00\x01\xff\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82' >"$work/in/photo.png"
# A PNG by its eight-byte signature, whatever the file's name.
is_png() { [ "$(head -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }
args="{width: null, height: null, format: \"png\", inputPath: \"$work/in/photo.png\", outputPath: \"$work/out\", quality: 80, resizeMode: \"none\"}"
sed "s|__FIXTURE_ARGS__|$args|" "$here/bridge_page.js" >"$work/page.js"

GLIMBRA_TEST_PAGE_SCRIPT=$work/page.js timeout 90 "$program" >"$work/stdout" 2>"$work/stderr"
code=$?
grep -ho "GLIMBRA-TEST .*" "$work/stdout" "$work/stderr" >"$work/lines"
cat "$work/lines"
status=0
expect() {
  if ! grep -qE "$1" "$work/lines"; then
    echo "FAIL: expected a line matching: $1"
    status=1
  fi
}
[ "$code" = 0 ] || { echo "FAIL: exit code $code"; status=1; }
expect '^GLIMBRA-TEST document glimbra://app\.localhost/$'
# The call reaches the dispatcher, runs, and its success names the written file.
expect "^GLIMBRA-TEST good ok \"Imagem processada e salva em $work/out/photo\.png\"$"
is_png "$work/out/photo.png" || { echo "FAIL: no PNG output file"; status=1; }
expect '^GLIMBRA-TEST bad err "'
expect '^GLIMBRA-TEST plugin err "plugin a not found"$'
expect '^GLIMBRA-TEST scope err "path not allowed on the configured scope: /"$'
expect '^GLIMBRA-TEST nokey silent$'
expect '^GLIMBRA-TEST fetch 200 text/plain glimbra://app\.localhost$'
expect '^GLIMBRA-TEST route (none|/profile/? marker=42)$'
expect '^GLIMBRA-TEST closing$'
if grep -q 'GLIMBRA-TEST reloaded' "$work/lines"; then echo "FAIL: the route change reloaded the document"; status=1; fi
# The dropped messages leave a line each, and neither holds a key.
[ "$(grep -v GLIMBRA-TEST "$work/stderr" | grep -c __HOST_INVOKE_KEY__)" -ge 2 ] || { echo "FAIL: no key lines on stderr"; status=1; }
if [ $status != 0 ]; then echo "--- stderr"; cat "$work/stderr"; fi
[ $status = 0 ] && echo PASS
exit $status

#!/usr/bin/env bash
# Closing the window while a conversion runs, under a window manager (openbox)
# on the X server in $DISPLAY. A first conversion is answered into a page that
# was reloaded meanwhile (a console warning, nothing else); two more are sent
# at once, and the window is closed while the first of them runs. The window
# goes at once; the conversion in progress ends with its file written whole,
# the queued one never starts, nothing temporary is left, and the process
# ends with 0. Usage: close.sh GLIMBRA_GUI_TEST X11_WINDOW
set -u
program=$1 probe=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
export HOME=$work XDG_DATA_HOME=$work/data
openbox >/dev/null 2>&1 &
wm=$!
pid=
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  grep -h "GLIMBRA-TEST\|CONSOLE" "$work/err"
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  exit 1
}

mkdir -p "$work/in" "$work/first" "$work/second" "$work/third"
convert -size 7000x7000 xc: -seed 7 +noise Random -quality 60 "$work/in/big.jpg" 2>/dev/null
[ "$(head -c 3 "$work/in/big.jpg" | od -An -tx1 | tr -d ' \n')" = ffd8ff ] || fail "no JPEG was made"
sed -e "s|__INPUT__|\"$work/in/big.jpg\"|" -e "s|__FIRST__|\"$work/first\"|" -e "s|__SECOND__|\"$work/second\"|" \
    -e "s|__THIRD__|\"$work/third\"|" "$here/close_page.js" >"$work/page.js"

GLIMBRA_TEST_PAGE_SCRIPT=$work/page.js "$program" >"$work/out.log" 2>"$work/err" &
pid=$!
await() {
  for _ in $(seq 1 $(($2 * 20))); do grep -q "$1" "$work/err" && return 0; sleep 0.05; done
  fail "no \"$1\" within $2 s"
}
complete_png() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] &&
    [ "$(tail -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ]
}

"$probe" wait Glimbra 60 >/dev/null || fail "the window did not appear"
await "GLIMBRA-TEST second and third sent" 30
# The first answer reaches the reloaded page, where its callback is gone.
await "CONSOLE WARN \[Glimbra\] Couldn't find callback id [0-9]* in window. This happens when the page is reloaded" 120
complete_png "$work/first/big.png" || fail "the first conversion left no complete file"
# The second conversion starts right after the first answer was posted.
sleep 0.5
"$probe" close Glimbra || fail "could not ask the window to close"
for _ in $(seq 1 60); do "$probe" state Glimbra >/dev/null || break; sleep 0.05; done
"$probe" state Glimbra >/dev/null && fail "the window is still there 3 s after the close request"
kill -0 "$pid" 2>/dev/null && [ ! -e "$work/second/big.png" ] ||
  fail "the conversion was over before the window had gone"
echo "the window went while the conversion ran"

for _ in $(seq 1 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 120 s after the close request"
wait "$pid"
code=$?
pid=
[ "$code" = 0 ] || fail "exit code $code"
complete_png "$work/second/big.png" || fail "the conversion in progress left no complete file"
for folder in first second third; do
  left=$(ls -A "$work/$folder" | grep -v '^big\.png$')
  [ -z "$left" ] || fail "left in $folder: $left"
done
[ -z "$(ls -A "$work/third")" ] || fail "the queued conversion ran after the close"
grep -q "GLIMBRA-TEST answer" "$work/err" && fail "a page was answered after the close"
echo PASS

#!/usr/bin/env bash
# Closing the window while a conversion runs, under a window manager (openbox)
# on the X server in $DISPLAY. A first conversion is answered into a page that
# was reloaded meanwhile (a console warning, nothing else); two more are sent
# at once, and the window is closed while the first of them runs. The window
# goes at once; the conversion in progress ends with its file written whole,
# the queued one never starts, nothing temporary is left, and the process
# ends with 0. Usage: close.sh GLIMBRA_GUI_TEST X11_WINDOW
. "$(dirname "$0")/harness.sh" "$@"
start_window_manager

mkdir -p "$work/in" "$work/first" "$work/second" "$work/third"
make_big_jpeg "$work/in/big.jpg"
sed -e "s|__INPUT__|\"$work/in/big.jpg\"|" -e "s|__FIRST__|\"$work/first\"|" -e "s|__SECOND__|\"$work/second\"|" \
    -e "s|__THIRD__|\"$work/third\"|" "$here/close_page.js" >"$work/page.js"

start_program "$work/page.js"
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

expect_exit_0 120
complete_png "$work/second/big.png" || fail "the conversion in progress left no complete file"
for folder in first second third; do
  left=$(ls -A "$work/$folder" | grep -v '^big\.png$')
  [ -z "$left" ] || fail "left in $folder: $left"
done
[ -z "$(ls -A "$work/third")" ] || fail "the queued conversion ran after the close"
grep -q "GLIMBRA-TEST answer" "$log" && fail "a page was answered after the close"
echo PASS

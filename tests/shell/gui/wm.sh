#!/usr/bin/env bash
# Under a window manager (openbox) on the X server in $DISPLAY: a press on the
# drag area followed by a pointer move moves the window, a double press leaves
# it as it is, minimise iconifies it, and closing through the page ends the
# process with 0. Usage: wm.sh GLIMBRA_GUI_TEST X11_WINDOW
set -u
program=$1 probe=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
export HOME=$work XDG_DATA_HOME=$work/data
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null; rm -rf "$work"' EXIT
sleep 1

GLIMBRA_TEST_PAGE_SCRIPT=$here/wm_page.js "$program" >"$work/out" 2>&1 &
pid=$!
fail() {
  echo "FAIL: $*"
  cat "$work/out"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit 1
}
"$probe" wait Glimbra 60 >/dev/null || fail "the window did not appear"
for _ in $(seq 1 100); do grep -q 'GLIMBRA-TEST ready' "$work/out" && break; sleep 0.1; done
grep -q 'GLIMBRA-TEST ready' "$work/out" || fail "the page did not load"

read -r x0 y0 <<<"$("$probe" drag Glimbra 210 18 0 0)"
read -r x1 y1 <<<"$("$probe" drag Glimbra 210 18 120 70)"
echo "dragged from $x0,$y0 to $x1,$y1"
dx=$((x1 - x0)) dy=$((y1 - y0))
[ "$dx" -ge 110 ] && [ "$dx" -le 130 ] && [ "$dy" -ge 60 ] && [ "$dy" -le 80 ] || fail "moved by $dx,$dy"

geometry=$("$probe" wait Glimbra 5)
case "$geometry" in 420x780+*) ;; *) fail "size changed: $geometry" ;; esac
# A double press asks to toggle maximise, which a fixed-size window ignores.
"$probe" double Glimbra 210 18
after=$("$probe" wait Glimbra 5)
[ "$after" = "$geometry" ] || fail "a double press changed $geometry to $after"

"$probe" key Glimbra m
for _ in $(seq 1 50); do [ "$("$probe" state Glimbra)" = iconic ] && break; sleep 0.1; done
[ "$("$probe" state Glimbra)" = iconic ] || fail "not minimised"

"$probe" close Glimbra || fail "could not ask the window to close"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running after the close request"
wait "$pid"
code=$?
[ "$code" = 0 ] || fail "exit code $code"
echo PASS

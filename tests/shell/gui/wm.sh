#!/usr/bin/env bash
# Under a window manager (openbox) on the X server in $DISPLAY: a press on the
# drag area followed by a pointer move moves the window, a double press leaves
# it as it is, minimise iconifies it, and closing through the page ends the
# process with 0. Usage: wm.sh GLIMBRA_GUI_TEST X11_WINDOW
. "$(dirname "$0")/harness.sh" "$@"
fail_details() { cat "$log"; }
start_window_manager
start_program "$here/wm_page.js"
await "GLIMBRA-TEST ready" 10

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

close_window
echo PASS

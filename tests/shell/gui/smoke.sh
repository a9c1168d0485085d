#!/usr/bin/env bash
# Starts the real program on the X server in $DISPLAY: the window must appear
# undecorated, 420 x 780 and centred, and closing it must end the process with 0.
# Usage: smoke.sh GLIMBRA X11_WINDOW SCREENSHOT
. "$(dirname "$0")/harness.sh" "$1" "$2"
screenshot=$3
fail_details() { cat "$log"; }
start_program ""
geometry=$("$probe" wait Glimbra 5) || fail "the window went away"
echo "window: $geometry"
read -r width height x y <<<"$(echo "$geometry" | sed -E 's/^([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2 \3 \4/')"
[ "$width" = 420 ] && [ "$height" = 780 ] || fail "size ${width}x${height}"
screen=$(xdpyinfo 2>/dev/null | sed -nE 's/^ *dimensions: *([0-9]+)x([0-9]+) pixels.*/\1 \2/p')
if [ -n "$screen" ]; then
  read -r sw sh <<<"$screen"
  [ "$x" = $(((sw - 420) / 2)) ] && [ "$y" = $(((sh - 780) / 2)) ] || fail "not centred at $x,$y on ${sw}x${sh}"
fi
case "$geometry" in *decorated=0*) ;; *) fail "the window is decorated" ;; esac
[ -d "$work/data/br.com.glimbra" ] || fail "no data folder"

# Give the page a moment to paint, then keep a picture of it.
sleep 2
import -window root "$screenshot" 2>/dev/null || echo "note: no screenshot taken"

close_window
echo "PASS"

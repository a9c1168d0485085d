#!/usr/bin/env bash
# The converter page during one long conversion, under a window manager
# (openbox) on the X server in $DISPLAY. Both folders are picked through the
# folder dialog, a modal dialog of the window that this script types into as a
# person would; then one 7000 x 7000 JPEG is converted to PNG at full size.
# While that one command runs, a screenshot shows the busy bar at its place and
# the window moves by a drag. Screenshots of the idle, dialog, busy and success
# states are kept in $GLIMBRA_SHOTS when it names a folder.
# Usage: busy.sh GLIMBRA_GUI_TEST X11_WINDOW
. "$(dirname "$0")/harness.sh" "$@"
shots=${GLIMBRA_SHOTS:-$work}
start_window_manager

# Noise keeps the PNG encoder busy for seconds, long enough to look and drag.
mkdir -p "$work/in" "$work/out" "$shots"
make_big_jpeg "$work/in/big.jpg"
sed -e "s|__SOURCE__|\"$work/in\"|" -e "s|__DESTINATION__|\"$work/out\"|" "$here/busy_page.js" >"$work/page.js"

start_program "$work/page.js"
line() { grep -h "GLIMBRA-TEST $1" "$log" | head -1; }
shot() { import -window root "$shots/$1.png" 2>/dev/null || fail "no screenshot"; }
# The colour at (X, Y) of a screenshot as RRGGBB.
colour_at() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr -d '#'; }
# Amber 400 (#fbbf24), the busy bar's background, give or take a little.
amber() {
  local c=$1
  local r=$((16#${c:0:2})) g=$((16#${c:2:2})) b=$((16#${c:4:2}))
  [ $((r - 251)) -le 8 ] && [ $((251 - r)) -le 8 ] && [ $((g - 191)) -le 8 ] && [ $((191 - g)) -le 8 ] &&
    [ $((b - 36)) -le 8 ] && [ $((36 - b)) -le 8 ]
}
origin() { "$probe" wait Glimbra 5 | sed -E 's/^[0-9]+x[0-9]+\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2/'; }
still_running() { [ -z "$(line "busy off")" ] && [ ! -e "$work/out/big.png" ]; }

await "GLIMBRA-TEST ready" 30
read -r left top width height <<<"$(line "ready" | sed -E 's/.*ready button //')"
# The page reports itself ready before the compositor has necessarily shown
# it; on a loaded machine that can take seconds, so look until it shows.
for _ in $(seq 1 40); do
  sleep 0.25
  shot idle
  read -r x y <<<"$(origin)"
  colour=$(colour_at "$shots/idle.png" $((x + left + 8)) $((y + top + height / 2)))
  [ "$colour" = 6366F1 ] && break
done
[ "$colour" = 6366F1 ] || fail "the idle button is not on screen (colour $colour)"
"$probe" key Glimbra F9

# Each dialog: a modal dialog transient for the window, under its title.
for folder in in out; do
  if [ $folder = in ]; then await "GLIMBRA-TEST dialog source" 10; else await "GLIMBRA-TEST dialog destination" 10; fi
  dialog=$("$probe" dialog Glimbra 20) || fail "no dialog over the window"
  echo "dialog: $dialog"
  case "$dialog" in *" modal=1 type=_NET_WM_WINDOW_TYPE_DIALOG title=Glimbra") ;; *) fail "dialog $dialog" ;; esac
  sleep 0.5
  [ $folder = in ] && shot dialog
  "$probe" type "$work/$folder" || fail "could not type into the dialog"
  sleep 0.3
  "$probe" key Glimbra Return
done

await "GLIMBRA-TEST busy on" 30
read -r left top width height <<<"$(line "busy on" | sed -E 's/.*busy on //')"
sleep 0.3
shot busy
read -r x y <<<"$(origin)"
still_running || fail "the conversion was over before the busy screenshot"
px=$((x + left + 8)) py=$((y + top + height / 2))
colour=$(colour_at "$shots/busy.png" $px $py)
echo "busy bar at $left,$top ${width}x$height in the window; colour $colour at $px,$py"
amber "$colour" || fail "the busy bar is not on screen during the conversion (colour $colour)"

read -r x1 y1 <<<"$("$probe" drag Glimbra 210 18 120 70)"
dx=$((x1 - x)) dy=$((y1 - y))
echo "dragged by $dx,$dy during the conversion"
[ "$dx" -ge 110 ] && [ "$dx" -le 130 ] && [ "$dy" -ge 60 ] && [ "$dy" -le 80 ] || fail "moved by $dx,$dy"
shot busy-moved
still_running || fail "the conversion was over before the drag ended"
colour=$(colour_at "$shots/busy-moved.png" $((px + dx)) $((py + dy)))
amber "$colour" || fail "the moved window does not show the busy bar (colour $colour)"

await "GLIMBRA-TEST alert Imagens processadas com sucesso." 180
line "busy off"
sleep 1.2
shot success
complete_png "$work/out/big.png" || fail "no complete PNG written"
[ -z "$(ls -A "$work/out" | grep -v '^big\.png$')" ] || fail "left in the destination: $(ls -A "$work/out")"

close_window
echo PASS

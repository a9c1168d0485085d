#!/usr/bin/env bash
# The converter page on the X server in $DISPLAY, used with the real pointer:
# every mode and format toggle, clicked at the centre the page reports for it,
# takes the click and becomes the selected one. The dividers stay 1 px, the
# button 48 px, the format toggles equally wide and every other row as high as
# when idle, also with one and with two folder paths of three lines. With
# GLIMBRA_GUI_SHOTS set to a folder, pictures of the window (idle, mode "none",
# one long path, two long paths) are kept there.
# Usage: page_layout.sh GLIMBRA_GUI_TEST X11_WINDOW
. "$(dirname "$0")/harness.sh" "$@"
shots=${GLIMBRA_GUI_SHOTS:-}
status=0
# A check that failed: the run goes on, to report every such check.
mismatch() {
  echo "FAIL: $*"
  status=1
}
fail_details() {
  page_lines | grep -vE '^(rect|hit) ' | tail -5
  grep -v GLIMBRA-TEST "$log" | tail -20
}
await_line() {
  for _ in $(seq 1 150); do page_lines | grep -qx "$1" && return 0; sleep 0.1; done
  fail "no line \"$1\" from the page"
}
# The last report the page made: "rect NAME X Y W H" lines and one "state" line.
latest() { page_lines | grep "^$1 " | tail -1 | cut -d' ' -f2-; }
rect() { page_lines | grep "^rect $1 " | tail -1 | cut -d' ' -f3-; }
# The centre of a reported element, in whole window pixels.
centre() { rect "$1" | awk 'NF == 4 { printf "%d %d\n", $1 + $3 / 2, $2 + $4 / 2 }'; }
shoot() {
  [ -n "$shots" ] || return 0
  mkdir -p "$shots"
  sleep 0.5  # the toggles' colours take 300 ms to change
  read -r geometry _ <<<"$("$probe" wait Glimbra 5)"
  import -window root -crop "$geometry" +repage "$shots/$1.png" 2>/dev/null ||
    echo "note: no picture $1"
}
# Every check of a report: 1 px dividers, a 48 px button, 40 px toggles and
# format toggles whose widths differ by at most 1 px.
check_rows() {
  local when=$1
  for d in divider0 divider1; do
    read -r _ _ _ h <<<"$(rect $d)"
    [ "$h" = 1 ] || mismatch "$when: $d is ${h:-missing} px high"
  done
  read -r _ _ _ h <<<"$(rect button)"
  [ "$h" = 48 ] || mismatch "$when: the button is ${h:-missing} px high"
  local widths=()
  for t in Proporcional Cortando Nenhum WEBP JPG PNG; do
    read -r _ _ w h <<<"$(rect $t)"
    [ "$h" = 40 ] || mismatch "$when: $t is ${h:-missing} px high"
    case $t in WEBP | JPG | PNG) widths+=("$w") ;; esac
  done
  awk -v a="${widths[0]}" -v b="${widths[1]}" -v c="${widths[2]}" 'BEGIN {
    max = a; min = a
    if (b > max) max = b; if (c > max) max = c; if (b < min) min = b; if (c < min) min = c
    exit (max - min <= 1) ? 0 : 1 }' || mismatch "$when: format toggles ${widths[*]} px wide"
  # The folder group (the third child) grows with its paths; every other child
  # of the page keeps the height it has when idle.
  local idle now
  read -r -a idle <<<"$idle_heights"
  read -r -a now <<<"$(latest heights)"
  for i in "${!idle[@]}"; do
    [ "$i" = 2 ] || [ "${now[$i]:-}" = "${idle[$i]}" ] || mismatch "$when: child $i is ${now[$i]:-missing} px high, ${idle[$i]} when idle"
  done
  echo "$when: dividers $(rect divider0 | cut -d' ' -f4) and $(rect divider1 | cut -d' ' -f4) px," \
       "button $(rect button | cut -d' ' -f4) px, format toggles ${widths[*]} px"
}

start_program "$here/page_layout.js"
await_line ready
"$probe" move Glimbra -40 -40 || fail "could not move the pointer"
sleep 0.5
shoot idle
idle_heights=$(latest heights)
check_rows idle

# Each toggle is clicked while another one of its group is selected.
n=0
for t in JPG PNG WEBP Cortando Nenhum Proporcional; do
  n=$((n + 1))
  read -r cx cy <<<"$(centre $t)"
  [ -n "$cy" ] || fail "no place reported for $t"
  "$probe" click Glimbra "$cx" "$cy" || fail "could not click"
  await_line "settled $n"
  click=$(page_lines | grep "^click $n ")
  echo "$t at $cx,$cy: $click; $(latest state)"
  [ "$click" = "click $n at $cx $cy trusted=true on button:$t" ] || mismatch "the click at $cx,$cy for $t reached: $click"
  case $t in
    Proporcional | Cortando | Nenhum) latest state | grep -q "^mode=$t " || mismatch "$t not selected: $(latest state)" ;;
    *) latest state | grep -q " format=$t$" || mismatch "$t not selected: $(latest state)" ;;
  esac
  if [ "$t" = Nenhum ]; then shoot mode-none; fi
done
"$probe" move Glimbra -40 -40

await_line "longpath 1"
page_lines | grep -qx "lines source 3" || mismatch "the source path is not three lines: $(page_lines | grep '^lines')"
check_rows "one long path"
shoot long-path
# A click on the intro text, which does nothing on the page, asks for the second path.
read -r cx cy <<<"$(centre intro)"
"$probe" click Glimbra "$cx" "$cy" || fail "could not click"
"$probe" move Glimbra -40 -40
await_line "longpath 2"
page_lines | grep -qx "lines source 3 destination 3" || mismatch "the paths are not three lines: $(page_lines | grep '^lines' | tail -1)"
check_rows "two long paths"
shoot long-paths

close_window
if [ $status != 0 ]; then page_lines | grep -E '^(rect|hit|state) ' | tail -30; fi
[ $status = 0 ] && echo PASS
exit $status

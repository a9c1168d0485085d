#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP to the program during a folder run, on the X
# server in $DISPLAY: each closes the window as its close button does, the
# file in progress is finished, no further one starts, nothing temporary is
# left, and the process ends with 0. After SIGHUP a SIGTERM follows once the
# window has gone, while the run ends; it changes nothing. Last, SIGTERM
# while the folder chooser, a modal dialog of the window, is open.
# Usage: signals.sh GLIMBRA_GUI_TEST X11_WINDOW
. "$(dirname "$0")/harness.sh" "$@"

# One processor, so one worker: the run goes file after file, and a signal
# sent once the first output is there finds most of the folder still to do.
taskset -pc "$(taskset -pc $$ | sed -E 's/.*: *([0-9]+).*/\1/')" $$ >/dev/null
files=6
mkdir -p "$work/in"
convert -size 1600x1600 xc: -seed 5 +noise Random -quality 90 "$work/in/p0.jpg"
[ "$(head -c 3 "$work/in/p0.jpg" | od -An -tx1 | tr -d ' \n')" = ffd8ff ] || fail "ImageMagick wrote no JPEG for the fixture"
for i in $(seq 1 $((files - 1))); do cp "$work/in/p0.jpg" "$work/in/p$i.jpg"; done

# The program with the page script in mode $1 (run or dialog), writing into $2.
start_with_page() {
  sed -e "s|__MODE__|\"$1\"|" -e "s|__INPUT__|\"$work/in\"|" -e "s|__OUTPUT__|\"${2:-}\"|" \
      "$here/signals_page.js" >"$work/page.js"
  # A background job of a script starts with SIGINT ignored, and the program
  # leaves a signal it was started with ignored alone (as nohup expects).
  GLIMBRA_TEST_PAGE_SCRIPT=$work/page.js env --default-signal=TERM,INT,HUP "$program" >"$log" 2>&1 &
  pid=$!
  "$probe" wait Glimbra 60 >/dev/null || fail "the window did not appear"
}

for signal in TERM INT HUP; do
  out=$work/out-$signal
  start_with_page run "$out"
  await "GLIMBRA-TEST run sent" 30
  for _ in $(seq 1 2400); do [ -n "$(find "$out" -name 'p*.png' 2>/dev/null)" ] && break; sleep 0.05; done
  [ -n "$(find "$out" -name 'p*.png')" ] || fail "SIG$signal: no output within 120 s"
  kill -"$signal" "$pid"
  if [ "$signal" = HUP ]; then
    for _ in $(seq 1 200); do "$probe" state Glimbra >/dev/null || break; sleep 0.05; done
    "$probe" state Glimbra >/dev/null && fail "SIGHUP: the window is still there 10 s after the signal"
    kill -TERM "$pid" 2>/dev/null && echo "SIGTERM sent after the window had gone"
  fi
  expect_exit_0 120
  left=$(find "$out" -name '.glimbra-*')
  [ -z "$left" ] || fail "SIG$signal: temporaries left: $left"
  written=$(find "$out" -name 'p*.png' | wc -l)
  [ "$written" -lt "$files" ] || fail "SIG$signal: the run went on to the end"
  for output in "$out"/*.png; do
    complete_png "$output" && pngtopnm "$output" >/dev/null 2>&1 || fail "SIG$signal: $output is not whole"
  done
  grep -q "GLIMBRA-TEST answer" "$log" && fail "SIG$signal: the page was answered after the signal"
  echo "SIG$signal during a folder run: exit 0, $written of $files written whole, nothing temporary"
done

start_with_page dialog
await "GLIMBRA-TEST dialog asked" 30
"$probe" dialog Glimbra 20 >/dev/null || fail "no folder chooser over the window"
kill -TERM "$pid"
expect_exit_0 30
echo "SIGTERM with the folder chooser open: exit 0"
echo PASS

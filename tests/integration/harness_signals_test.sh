#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP close the harness as closing the window closes
# the program: sent during a folder run (the SIGHUP one followed by a SIGTERM
# while the run ends), the run starts no further file, the files in progress
# are finished, nothing temporary is left, no answer is printed and the
# harness ends with 0; sent while it waits for a line, it ends with 0 at once.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# One worker on one processor: the run goes file after file, so a signal sent
# once the first output is there finds most of the folder still to do.
cpu=$(taskset -pc $$ | sed -E 's/.*: *([0-9]+).*/\1/')
files=10
mkdir "$work/in"
convert -size 1600x1600 xc: -seed 3 +noise Random -quality 90 "$work/in/p00.jpg"
[ "$(head -c 3 "$work/in/p00.jpg" | od -An -tx1 | tr -d ' \n')" = ffd8ff ] || fail "ImageMagick wrote no JPEG for the fixture"
for i in $(seq -w 1 $((files - 1))); do cp "$work/in/p00.jpg" "$work/in/p$i.jpg"; done

# Starts the harness with a FIFO as its input, held open on descriptor 3 so
# that the harness never sees the input end. A background job of a script
# starts with SIGINT ignored, and the harness leaves a signal it was started
# with ignored alone (as nohup expects), so the job gets the defaults back;
# env's options in $1 come after.
start_harness() {
  rm -f "$work/lines" "$work/answers"
  mkfifo "$work/lines"
  env --default-signal=TERM,INT,HUP ${1:-} taskset -c "$cpu" "$harness" <"$work/lines" >"$work/answers" &
  pid=$!
  exec 3>"$work/lines"
}
# The harness ends within $1 seconds with exit code 0.
expect_exit_0() {
  local code=0
  for _ in $(seq 1 $(($1 * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running $1 s after the signal"
  wait "$pid" || code=$?
  pid=
  exec 3>&-
  [ "$code" = 0 ] || fail "exit code $code"
}

for signals in TERM INT "HUP TERM"; do
  out=$work/out-${signals// /-}
  start_harness
  echo '{"cmd":"batch_process_images","format":"webp","inputDir":"'"$work/in"'","outputDir":"'"$out"'","quality":100,"resizeMode":"none"}' >&3
  for _ in $(seq 1 1200); do
    [ -n "$(find "$out" -name 'p*.webp' 2>/dev/null)" ] && break
    sleep 0.05
  done
  [ -n "$(find "$out" -name 'p*.webp')" ] || fail "no output within 60 s"
  for signal in $signals; do kill -"$signal" "$pid"; done
  expect_exit_0 120
  [ ! -s "$work/answers" ] || fail "SIG$signals: answered after the signal: $(cat "$work/answers")"
  left=$(find "$out" -name '.glimbra-*')
  [ -z "$left" ] || fail "SIG$signals: temporaries left: $left"
  written=$(find "$out" -name 'p*.webp' | wc -l)
  [ "$written" -lt "$files" ] || fail "SIG$signals: the run went on to the end"
  for output in "$out"/*.webp; do
    dwebp -quiet "$output" -o /dev/null || fail "SIG$signals: $output does not decode"
  done
  echo "SIG$signals during a folder run: exit 0, $written of $files written whole, nothing temporary"
done

# Waiting for its next line: answered lines stay answered, and the signal ends it.
for signal in TERM INT HUP; do
  start_harness
  echo '{"cmd":"nope"}' >&3
  for _ in $(seq 1 600); do [ -s "$work/answers" ] && break; sleep 0.05; done
  kill -"$signal" "$pid"
  expect_exit_0 10
  [ "$(cat "$work/answers")" = '{"ok":false,"value":"command nope not found"}' ] ||
    fail "SIG$signal: answers $(cat "$work/answers")"
done
echo "a signal while waiting for a line ends the harness with 0"

# Started with SIGHUP ignored (nohup): SIGHUP changes nothing, the next line
# is answered, and the input's end ends the harness.
start_harness --ignore-signal=HUP
nope='{"ok":false,"value":"command nope not found"}'
echo '{"cmd":"nope"}' >&3
for _ in $(seq 1 600); do [ -s "$work/answers" ] && break; sleep 0.05; done
kill -HUP "$pid"
echo '{"cmd":"nope"}' >&3
exec 3>&-
expect_exit_0 10
[ "$(cat "$work/answers")" = "$nope"$'\n'"$nope" ] || fail "ignored SIGHUP: answers $(cat "$work/answers")"
echo "a signal ignored from the start stays ignored"

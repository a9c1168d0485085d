# What every GUI test on the X server in $DISPLAY does around its own checks,
# sourced by the test scripts: `. harness.sh PROGRAM [X11_WINDOW]`.
#
# It gives the script a fresh home and data folder in $work, $here (the
# scripts' folder), and removes both the window manager and the program it
# started when the script ends, however it ends. The program's standard output
# and error (the test build copies the page's console there) go to $log.
# A script may define fail_details after sourcing to show more on a failure.
set -u
program=$1 probe=${2:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
log=$work/log
export HOME=$work XDG_DATA_HOME=$work/data
pid= wm=
# SIGTERM closes the program as its close button does, which lets a
# conversion in progress finish; one that does not end within 10 s is killed.
stop_process() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 1 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
end_run() {
  if [ -n "$pid" ]; then stop_process "$pid"; fi
  if [ -n "$wm" ]; then stop_process "$wm"; fi
  rm -rf "$work"
}
trap end_run EXIT

fail_details() { grep -h "GLIMBRA-TEST\|CONSOLE" "$log" 2>/dev/null | tail -40; }
fail() {
  echo "FAIL: $*"
  fail_details
  exit 1
}

# Openbox, managing the screen before the program maps its window.
start_window_manager() {
  openbox >/dev/null 2>&1 &
  wm=$!
  if command -v xprop >/dev/null; then
    for _ in $(seq 1 50); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
      sleep 0.1
    done
  else
    sleep 1
  fi
}

# Starts the program with the page script $1 (none when empty) and waits for
# its window.
start_program() {
  GLIMBRA_TEST_PAGE_SCRIPT=$1 "$program" >"$log" 2>&1 &
  pid=$!
  "$probe" wait Glimbra 60 >/dev/null || fail "the window did not appear"
}

# The page's reports: the text after "GLIMBRA-TEST ", one a line.
page_lines() { grep -o 'GLIMBRA-TEST .*' "$log" | sed 's/^GLIMBRA-TEST //'; }
# Waits up to $2 seconds (default 30) for a line of the log that matches the
# regular expression $1.
await() {
  for _ in $(seq 1 $((${2:-30} * 20))); do grep -q -- "$1" "$log" && return 0; sleep 0.05; done
  fail "no \"$1\" within ${2:-30} s"
}

# The process ends within $1 seconds (default 10) with exit code 0.
expect_exit_0() {
  local limit=${1:-10} code
  for _ in $(seq 1 $((limit * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running $limit s after the close request"
  wait "$pid"
  code=$?
  pid=
  [ "$code" = 0 ] || fail "exit code $code"
}
# Closes the window as the window manager's close does, then expect_exit_0.
close_window() {
  "$probe" close Glimbra || fail "could not ask the window to close"
  expect_exit_0 "${1:-10}"
}

# A file's first bytes, in hexadecimal.
signature() { head -c "$2" "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n'; }
# A PNG written to its end: the signature and the IEND chunk.
complete_png() {
  [ "$(signature "$1" 8)" = 89504e470d0a1a0a ] &&
    [ "$(tail -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ]
}
# A 7000 x 7000 JPEG of noise at $1: the PNG encoder takes seconds over it.
make_big_jpeg() {
  convert -size 7000x7000 xc: -seed 7 +noise Random -quality 60 "$1" 2>/dev/null
  [ "$(signature "$1" 3)" = ffd8ff ] || fail "no JPEG was made"
}

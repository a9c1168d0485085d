#!/usr/bin/env bash
# Failures before the window exists: exit code 101 and one line on standard error.
set -u
glimbra=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
status=0

env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" "$glimbra" 2>"$home/err"
code=$?
if [ "$code" != 101 ] || ! grep -q '^error while running the Glimbra application: ' "$home/err"; then
  echo "FAIL: no display gave $code: $(cat "$home/err")"
  status=1
fi

# A data folder below a plain file cannot be created.
touch "$home/file"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/file/data" "$glimbra" 2>"$home/err"
code=$?
if [ "$code" != 101 ] || ! grep -q 'cannot create the data folder' "$home/err"; then
  echo "FAIL: unwritable data folder gave $code: $(cat "$home/err")"
  status=1
fi
[ $status = 0 ] && echo PASS
exit $status

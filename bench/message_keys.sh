#!/usr/bin/env bash
# The time the harness takes to answer one process_image message of N extra
# keys ("k0":0, "k1":1, ...; 100,000 keys is a 1.5 MB line), for each N given,
# with its peak memory. The message names no file, so the time is the
# reading of the line, the copying of its arguments and the dispatch.
#
#   bench/message_keys.sh build/tools/glimbra-dispatch 10000 100000 800000
set -euo pipefail
harness=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for keys in "$@"; do
  python3 -c 'import sys
n = int(sys.argv[1])
sys.stdout.write("{\"cmd\":\"process_image\"" + "".join(",\"k%d\":%d" % (i, i) for i in range(n)) +
                 ",\"format\":\"png\",\"inputPath\":\"/nonexistent/a.png\",\"outputPath\":\"/nonexistent\","
                 "\"quality\":1,\"resizeMode\":\"none\"}\n")' "$keys" >"$work/line.jsonl"
  /usr/bin/time -f "%e s %M KiB" -o "$work/time" "$harness" <"$work/line.jsonl" >"$work/answer"
  printf '%8d keys, %9d bytes: %s; %s\n' "$keys" "$(stat -c %s "$work/line.jsonl")" "$(cat "$work/time")" \
    "$(cut -c1-80 "$work/answer")"
done

#!/usr/bin/env bash
# Feeds command lines to the harness and compares every answer line.
set -euo pipefail
harness=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 2 × 1 RGB PNG, written byte for byte so the test needs no image tool.
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07\x00\x01\xff\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82' >"$work/a.png"
mkdir "$work/out"

actual=$("$harness" <<EOF2
{"cmd":"process_image","width":568,"height":792,"format":"webp","inputPath":"$work/a.png","outputPath":"$work/out","quality":100,"resizeMode":"none"}
{"cmd":"process_image","format":"png","inputPath":"$work/missing.png","outputPath":"$work/out","quality":100,"resizeMode":"none"}
{"cmd":"process_image","width":-1}
{"cmd":"nope"}
not json
[1,2]

{"cmd":"batch_process_images","format":"png","inputDir":"$work/nothing-here","outputDir":"$work/out","quality":1,"resizeMode":"none"}
EOF2
)
expected=$(cat <<EOF2
{"ok":true,"value":"Imagem processada e salva em $work/out/a.webp"}
{"ok":false,"value":"Falha ao abrir a imagem: missing.png"}
{"ok":false,"value":"invalid args \`width\` for command \`process_image\`: invalid value: integer \`-1\`, expected u32"}
{"ok":false,"value":"command nope not found"}
EOF2
)
# The JSON reader's fault description is its own; only its start is fixed.
head -n 4 <<<"$actual" | diff -u <(echo "$expected") - 
sed -n 5p <<<"$actual" | grep -q '^{"ok":false,"value":"JSON error: '
sed -n 6p <<<"$actual" | grep -q '^{"ok":false,"value":"JSON error: '
[ "$(wc -l <<<"$actual")" -eq 7 ]
# The output is a WebP file by its signature: RIFF, a size, WEBP.
[ "$(head -c 4 "$work/out/a.webp")" = RIFF ]
[ "$(tail -c +9 "$work/out/a.webp" | head -c 4)" = WEBP ]
echo "harness answers as expected"

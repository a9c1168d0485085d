#!/usr/bin/env bash
# Hostile messages and files through the harness, under a 2 GiB address-space
# limit: every line gets its answer, the lines after it too, and the harness
# ends normally. A path text cut short at a NUL reaches nothing.
set -euo pipefail
harness=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out" "$work/gifs" "$work/victim"

# 1 × 536,870,912 grey pixels (exactly the decoding budget) with one row of data.
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x20\x00\x00\x00\x08\x00\x00\x00\x00\x73\xd3\xca\x53\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82' >"$work/tall.png"
# A 1 × 1 screen with one 16384 × 32767 frame, 35 bytes.
gif='\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x2c\x00\x00\x00\x00\x00\x40\xff\x7f\x00\x02\x02\x44\x01\x00\x3b'
printf "$gif" >"$work/frame.gif"
for i in 0 1 2 3 4 5 6 7 8 9; do printf "$gif" >"$work/gifs/g$i.gif"; done
# A 1 × 1 RGB PNG, and a file that a path text cut short at a NUL would name.
python3 -c 'import struct, sys, zlib
def chunk(kind, data): return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
                        chunk(b"IDAT", zlib.compress(b"\0\0\0\0")) + chunk(b"IEND", b""))' >"$work/one.png"
printf 'notas' >"$work/victim/notes.txt"
deep=$(printf '%*s' 100000 '' | tr ' ' '[')$(printf '%*s' 100000 '' | tr ' ' ']')

args='"format":"png","outputPath":"'$work/out'","quality":80,"resizeMode":"none"'
actual=$(prlimit --as=2147483648 "$harness" <<EOF2
{"cmd":"process_image","width":1e400,"inputPath":"x.png",$args}
{"cmd":"process_image","inputPath":"x.png","format":"png","outputPath":"out","quality":-1e400,"resizeMode":"none"}
{"cmd":"process_image","width":$deep,"inputPath":"x.png",$args}
{"cmd":"process_image","inputPath":"$work/tall.png",$args}
{"cmd":"process_image","inputPath":"$work/frame.gif",$args}
{"cmd":"batch_process_images","inputDir":"$work/gifs","outputDir":"$work/out","format":"png","quality":80,"resizeMode":"none"}
{"cmd":"process_image","inputPath":"$work/one.png","format":"png","outputPath":"$work/victim/notes.txt\u0000","quality":80,"resizeMode":"none"}
{"cmd":"batch_process_images","inputDir":"$work/gifs\u0000/nothing","outputDir":"$work/made","format":"png","quality":80,"resizeMode":"none"}
{"cmd":"nope"}
EOF2
)
sed -n 1p <<<"$actual" | grep -q '^{"ok":false,"value":"JSON error: number overflow parsing '"'"'1e400'"'"' at line 1, column '
sed -n 2p <<<"$actual" | grep -q '^{"ok":false,"value":"JSON error: number overflow parsing '"'"'-1e400'"'"' at line 1, column '
sed -n 3p <<<"$actual" | grep -q '^{"ok":false,"value":"JSON error: recursion limit exceeded at line 1, column '
sed -n 4p <<<"$actual" | grep -qxF '{"ok":false,"value":"Falha ao decodificar a imagem: tall.png"}'
sed -n 5p <<<"$actual" | grep -qxF '{"ok":false,"value":"Falha ao decodificar a imagem: frame.gif"}'
sed -n 6p <<<"$actual" | grep -qx '{"ok":false,"value":"Falha ao decodificar a imagem: g[0-9].gif"}'
sed -n 7p <<<"$actual" | grep -qxF '{"ok":false,"value":"Falha ao salvar imagem PNG."}'
sed -n 8p <<<"$actual" | grep -qxF '{"ok":false,"value":"O caminho de entrada não é um diretório válido."}'
sed -n 9p <<<"$actual" | grep -qxF '{"ok":false,"value":"command nope not found"}'
[ "$(wc -l <<<"$actual")" -eq 9 ]
[ "$(cat "$work/victim/notes.txt")" = notas ]
[ ! -e "$work/made" ]

# A 200 MB line under limits that run out while it is read, parsed or copied
# into the command's arguments: wherever memory runs out, the line gets one
# answer and the next line is still read and answered.
python3 -c 'import sys; sys.stdout.write("{\"cmd\":\"process_image\",\"inputPath\":\"" + "a" * 200000000 + "\",\"format\":\"png\",\"outputPath\":\"/nowhere\",\"quality\":1,\"resizeMode\":\"none\"}\n{\"cmd\":\"nope\"}\n")' >"$work/big.jsonl"
for limit in 314572800 629145600 1048576000; do
  actual=$(prlimit --as=$limit "$harness" <"$work/big.jsonl" | cut -c1-200)
  [ "$(wc -l <<<"$actual")" -eq 2 ]
  sed -n 1p <<<"$actual" | grep -q '^{"ok":false,"value":"'
  sed -n 2p <<<"$actual" | grep -qxF '{"ok":false,"value":"command nope not found"}'
done
echo "hostile lines answered"

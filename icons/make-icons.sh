#!/usr/bin/env bash
# Makes every icon file from icon.svg with Debian's tools (librsvg2-bin,
# icoutils, icnsutils, imagemagick). The outputs are committed; run this again
# after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" -f png -o "$work/$size.png" icon.svg
done

cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png
# Six images in this order, each stored as PNG.
icotool -c -o icon.ico --raw="$work/32.png" --raw="$work/16.png" --raw="$work/24.png" \
  --raw="$work/48.png" --raw="$work/64.png" --raw="$work/256.png"
png2icns icon.icns "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null
# The default window icon: 32 x 32 straight RGBA, rows top to bottom, 4,096 bytes.
convert 32x32.png -depth 8 rgba:32x32.rgba
test "$(stat -c %s 32x32.rgba)" -eq 4096

#!/usr/bin/env bash
# Writes small seeds for the decoders that wrap a codec library (PNG, JPEG,
# GIF, WebP, TIFF, EXR) into OUT_DIR/<format>/, one per layout or encoding the
# wrapper treats differently. They are made on demand with the tools that
# scripts/install-deps.sh installs rather than committed as binaries.
#
#   make_library_seeds.sh OUT_DIR
set -euo pipefail
out=${1:?output directory}
mkdir -p "$out"/{png,jpeg,gif,webp,tiff,exr}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

grad=(-size 7x5 gradient:red-blue)
alpha=(-size 7x5 gradient:red-blue \( -size 7x5 gradient:white-none \) -compose copy-opacity -composite)
convert "${grad[@]}" "$tmp/rgb.ppm"
convert "${alpha[@]}" "$tmp/rgba.png"

convert "${grad[@]}" -depth 8 PNG24:"$out/png/rgb8"
convert "${grad[@]}" -depth 16 PNG48:"$out/png/rgb16"
convert "${alpha[@]}" PNG32:"$out/png/rgba8"
convert "${alpha[@]}" -depth 16 PNG64:"$out/png/rgba16"
convert "${grad[@]}" -colorspace gray PNG8:"$out/png/grey-palette"
convert "${grad[@]}" -colors 5 PNG8:"$out/png/palette"
convert "${grad[@]}" -colorspace gray -depth 16 -define png:color-type=0 PNG:"$out/png/grey16"
convert "${alpha[@]}" -colorspace gray -define png:color-type=4 PNG:"$out/png/grey-alpha"
convert "${grad[@]}" -interlace PNG PNG24:"$out/png/interlaced"
convert "${grad[@]}" -monochrome -define png:bit-depth=1 PNG:"$out/png/grey1"

cjpeg -quality 80 "$tmp/rgb.ppm" > "$out/jpeg/baseline"
cjpeg -progressive "$tmp/rgb.ppm" > "$out/jpeg/progressive"
cjpeg -grayscale "$tmp/rgb.ppm" > "$out/jpeg/grey"
cjpeg -restart 1 -sample 1x1 "$tmp/rgb.ppm" > "$out/jpeg/restart"
convert "${grad[@]}" -colorspace cmyk JPEG:"$out/jpeg/cmyk"
convert "${grad[@]}" -orient RightTop JPEG:"$out/jpeg/exif-oriented"

convert "${grad[@]}" -colors 6 GIF:"$out/gif/still"
convert "${alpha[@]}" -colors 6 GIF:"$out/gif/transparent"
convert "${grad[@]}" -interlace GIF GIF:"$out/gif/interlaced"
convert -delay 5 "${grad[@]}" \( -size 3x2 xc:green -repage +2+1 \) GIF:"$out/gif/animated"

cwebp -quiet -q 70 "$tmp/rgb.ppm" -o "$out/webp/lossy"
cwebp -quiet -lossless "$tmp/rgba.png" -o "$out/webp/lossless-alpha"
cwebp -quiet -q 70 -alpha_q 50 "$tmp/rgba.png" -o "$out/webp/lossy-alpha"
cwebp -quiet -q 70 -metadata all "$tmp/rgb.ppm" -o "$out/webp/extended" 2>/dev/null || true
img2webp -q 60 "$tmp/rgb.ppm" -lossless "$tmp/rgba.png" -o "$out/webp/animated" >/dev/null 2>&1 || true

convert "${grad[@]}" -compress none TIFF:"$out/tiff/rgb8"
convert "${grad[@]}" -compress lzw -depth 16 TIFF:"$out/tiff/rgb16-lzw"
convert "${alpha[@]}" -compress zip TIFF:"$out/tiff/rgba-zip"
convert "${grad[@]}" -colorspace gray -compress RLE TIFF:"$out/tiff/grey-packbits"
convert "${grad[@]}" -colors 4 -type palette TIFF:"$out/tiff/palette"
convert "${grad[@]}" -define tiff:tile-geometry=16x16 TIFF:"$out/tiff/tiled"
convert "${grad[@]}" -depth 32 -define quantum:format=floating-point -compress none -define tiff:predictor=1 TIFF:"$out/tiff/float" 2>/dev/null || convert "${grad[@]}" -depth 32 -compress none TIFF:"$out/tiff/rgb32"
convert "${grad[@]}" -colorspace cmyk TIFF:"$out/tiff/cmyk"
convert "${grad[@]}" -compress jpeg TIFF:"$out/tiff/jpeg"

# ImageMagick's EXR coder is not installed; a 3x2 uncompressed scanline file
# with half R, G, B and one line per block is small enough to write here.
python3 - "$out/exr" <<'PY'
import struct, sys, os
def attr(name, kind, data):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(data)) + data
def exr(w, h, channels, ptype, name):
    chl = b"".join(c.encode() + b"\0" + struct.pack("<iBBBBii", ptype, 0, 0, 0, 0, 1, 1) for c in channels) + b"\0"
    box = struct.pack("<iiii", 0, 0, w - 1, h - 1)
    header = (struct.pack("<ii", 20000630, 2) + attr("channels", "chlist", chl) + attr("compression", "compression", b"\0")
              + attr("dataWindow", "box2i", box) + attr("displayWindow", "box2i", box)
              + attr("lineOrder", "lineOrder", b"\0") + attr("pixelAspectRatio", "float", struct.pack("<f", 1))
              + attr("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0)) + attr("screenWindowWidth", "float", struct.pack("<f", 1))
              + b"\0")
    size = 2 if ptype == 1 else 4
    line = w * len(channels) * size
    table_end = len(header) + 8 * h
    offsets = b"".join(struct.pack("<Q", table_end + y * (8 + line)) for y in range(h))
    body = b""
    for y in range(h):
        samples = b""
        for c in range(len(channels)):
            for x in range(w):
                v = (x + y + c) / 8.0
                samples += struct.pack("<e", v) if ptype == 1 else struct.pack("<f", v)
        body += struct.pack("<ii", y, line) + samples
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(header + offsets + body)
exr(3, 2, ["B", "G", "R"], 1, "rgb-half")
exr(3, 2, ["A", "B", "G", "R"], 2, "rgba-float")
exr(3, 2, ["Y"], 1, "luminance")
PY

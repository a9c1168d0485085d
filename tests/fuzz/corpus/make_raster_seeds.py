#!/usr/bin/env python3
"""Writes the small seed files for the PNM, farbfeld, Radiance HDR and QOI
decoders' fuzz targets into corpus/pnm, corpus/farbfeld, corpus/hdr and
corpus/qoi beside this script. Every seed is made here from numbers, a few
dozen bytes each, covering each layout and coding the decoder knows."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(folder, name, data):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(data)


def pnm():
    put("pnm", "p1.pbm", b"P1\n# c\n3 2\n1 0 1\n010\n")
    put("pnm", "p2.pgm", b"P2\n3 1\n15\n0 7 15\n")
    put("pnm", "p3.ppm", b"P3 1 2 65535\n1 2 3 65535 0 40000\n")
    put("pnm", "p4.pbm", b"P4\n10 2\n" + bytes([0x80, 0x40, 0xFF, 0xC0]))
    put("pnm", "p5-8.pgm", b"P5\n3 1\n200\n" + bytes([0, 100, 200]))
    put("pnm", "p5-16.pgm", b"P5 2 1 1000\n" + struct.pack(">2H", 1000, 3))
    put("pnm", "p6.ppm", b"P6\n2 1\n255\n" + bytes(range(6)))
    tuples = [("GRAYSCALE", 1), ("GRAYSCALE_ALPHA", 2), ("RGB", 3), ("RGB_ALPHA", 4), ("BLACKANDWHITE", 1)]
    for name, depth in tuples:
        maxval = 1 if name == "BLACKANDWHITE" else 255
        head = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (depth, maxval, name)
        put("pnm", "p7-%s.pam" % name.lower(), head.encode() + bytes([1, 0] * depth))
    put("pnm", "p7-16.pam", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nENDHDR\n" + struct.pack(">4H", 1, 2, 3, 4))


def farbfeld():
    put("farbfeld", "2x1.ff", b"farbfeld" + struct.pack(">2I", 2, 1) + struct.pack(">8H", 0, 1, 0x8000, 0xFFFF, 9, 8, 7, 6))
    put("farbfeld", "1x1.ff", b"farbfeld" + struct.pack(">2I", 1, 1) + struct.pack(">4H", 0x1234, 0, 0xFFFF, 0x00FF))


def rle_scanline(line):
    out = bytearray([2, 2, len(line) >> 8, len(line) & 0xFF])
    for c in range(4):
        x = 0
        while x < len(line):
            run = 1
            while x + run < len(line) and run < 127 and line[x + run][c] == line[x][c]:
                run += 1
            if run >= 3:
                out += bytes([128 + run, line[x][c]])
                x += run
            else:
                n = min(run, len(line) - x)
                out += bytes([n] + [line[x + i][c] for i in range(n)])
                x += n
    return bytes(out)


def hdr():
    pixels = [(128, 64, 32, 128), (255, 0, 10, 129), (1, 2, 3, 0), (200, 200, 200, 127)]
    flat = b"".join(bytes(p) for p in pixels)
    put("hdr", "flat.hdr", b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n" + flat)
    put("hdr", "columns.hdr", b"#?RGBE\nEXPOSURE=1.0\n\n+X 2 +Y 2\n" + flat)
    line = [(x * 20 % 256, 7, 200 if x < 5 else 90, 128) for x in range(10)]
    put("hdr", "rle.hdr", b"#?RADIANCE\n\n-Y 2 -X 10\n" + rle_scanline(line) + rle_scanline(line[::-1]))


def qoi():
    end = bytes(7) + b"\x01"
    def header(w, h, channels):
        return b"qoif" + struct.pack(">2I", w, h) + bytes([channels, 0])
    # RGB, DIFF, LUMA, INDEX, RUN of three, RGBA: eight pixels.
    chunks = bytes([0xFE, 10, 20, 30, 0x40 | 0b111001, 0x80 | 40, 0x9A, 53, 0xC0 | 2, 0xFF, 1, 2, 3, 4])
    put("qoi", "rgb.qoi", header(4, 2, 3) + chunks + end)
    put("qoi", "rgba.qoi", header(2, 4, 4) + chunks + end)


if __name__ == "__main__":
    pnm()
    farbfeld()
    hdr()
    qoi()

#!/usr/bin/env python3
"""Writes the seed corpus of the TGA, DDS, BMP and ICO fuzz targets.

One small file per layout and encoding each decoder reads, so that the
fuzzer starts from every branch of the header. Run from anywhere; it
replaces corpus/{tga,dds,bmp,ico}/seed-* and leaves regression inputs
(other names) alone.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(fmt, name, data):
    folder = os.path.join(HERE, "corpus", fmt)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def clear(fmt):
    folder = os.path.join(HERE, "corpus", fmt)
    if os.path.isdir(folder):
        for name in os.listdir(folder):
            if name.startswith("seed-"):
                os.remove(os.path.join(folder, name))


def ramp(n, step=37):
    return bytes((i * step + 11) % 256 for i in range(n))


# TGA ----------------------------------------------------------------------
def tga(image_type, w, h, bits, descriptor, cmap=b"", cmap_len=0, cmap_bits=0, body=b""):
    header = struct.pack("<BBBHHBHHHHBB", 2, 1 if cmap_len else 0, image_type, 0, cmap_len, cmap_bits,
                         0, 0, w, h, bits, descriptor)
    return header + b"id" + cmap + body


def tga_rle(pixels, size):
    out = b""
    i = 0
    while i < len(pixels) // size:
        out += bytes([0x82]) + pixels[i * size:(i + 1) * size]  # run of 3
        i += 3
        out += bytes([0x01]) + pixels[i * size:(i + 2) * size]  # raw of 2
        i += 2
    return out


def tga_seeds():
    w, h = 5, 3
    for bits, desc in ((15, 0), (16, 1), (24, 0x20), (32, 0x28)):
        size = (bits + 7) // 8
        write("tga", f"rgb{bits}", tga(2, w, h, bits, desc, body=ramp(w * h * size)))
        write("tga", f"rgb{bits}-rle", tga(10, w, h, bits, desc | 0x10, body=tga_rle(ramp(w * h * size + 40), size)))
    for bits in (8, 16):
        size = bits // 8
        write("tga", f"grey{bits}", tga(3, w, h, bits, 0x30, body=ramp(w * h * size)))
        write("tga", f"grey{bits}-rle", tga(11, w, h, bits, 0, body=tga_rle(ramp(w * h * size + 40), size)))
    for cbits in (16, 24, 32):
        csize = (cbits + 7) // 8
        indices = bytes(i % 4 for i in range(w * h + 10))
        write("tga", f"mapped{cbits}", tga(1, w, h, 8, 0x20, ramp(4 * csize), 4, cbits, indices[:w * h]))
        write("tga", f"mapped{cbits}-rle", tga(9, w, h, 8, 0, ramp(4 * csize), 4, cbits, tga_rle(indices, 1)))


# DDS ----------------------------------------------------------------------
def dds(w, h, code, blocks, dxgi=None):
    header = b"DDS " + struct.pack("<7I", 124, 0x1007, h, w, 0, 0, 1) + bytes(44)
    header += struct.pack("<2I", 32, 4) + code + bytes(20) + struct.pack("<I", 0x1000) + bytes(16)
    if dxgi is not None:
        header += struct.pack("<5I", dxgi, 3, 0, 1, 0)
    return header + blocks


def dds_seeds():
    for w, h in ((4, 4), (6, 5)):
        n = ((w + 3) // 4) * ((h + 3) // 4)
        write("dds", f"dxt1-{w}x{h}", dds(w, h, b"DXT1", (struct.pack("<HHI", 0xF800, 0x001F, 0xE4E4E4E4) +
                                                        struct.pack("<HHI", 0x001F, 0xF800, 0x1B1B1B1B)) * n))
        write("dds", f"dxt3-{w}x{h}", dds(w, h, b"DXT3", ramp(16 * n)))
        write("dds", f"dxt5-{w}x{h}", dds(w, h, b"DXT5", (bytes([200, 60]) + ramp(14)) * n))
    write("dds", "dx10-bc1", dds(4, 4, b"DX10", ramp(8), 71))
    write("dds", "dx10-bc3", dds(4, 4, b"DX10", bytes([60, 200]) + ramp(14), 77))


# BMP and the DIB ------------------------------------------------------------
def dib(w, h, bits, compression=0, palette=(), masks=(), header_size=40, pixels=b"", colours_used=None):
    if header_size == 12:
        head = struct.pack("<IHHHH", 12, w, h, 1, bits)
        pal = b"".join(struct.pack("<BBB", c & 255, (c >> 8) & 255, c >> 16) for c in palette)
    else:
        used = len(palette) if colours_used is None else colours_used
        head = struct.pack("<IiiHHIIiiII", header_size, w, h, 1, bits, compression, 0, 2835, 2835, used, 0)
        head += b"".join(struct.pack("<I", m) for m in masks)
        head += bytes(max(0, header_size - len(head)))
        pal = b"".join(struct.pack("<BBBB", c & 255, (c >> 8) & 255, c >> 16, 0) for c in palette)
    return head, pal, pixels


def bmp(parts):
    head, pal, pixels = parts
    offset = 14 + len(head) + len(pal)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + head + pal + pixels


def stride(w, bits):
    return (w * bits + 31) // 32 * 4


GREYS = tuple(i * 0x111111 for i in range(16))


def bmp_seeds():
    w, h = 7, 3
    for bits in (1, 4, 8):
        pal = GREYS[:1 << min(bits, 4)]
        write("bmp", f"pal{bits}", bmp(dib(w, h, bits, palette=pal, pixels=ramp(stride(w, bits) * h))))
    write("bmp", "bgr24-top-down", bmp(dib(w, -h, 24, pixels=ramp(stride(w, 24) * h))))
    write("bmp", "core24", bmp(dib(w, h, 24, header_size=12, pixels=ramp(stride(w, 24) * h))))
    write("bmp", "core8", bmp(dib(w, h, 8, header_size=12, palette=GREYS * 16, pixels=ramp(stride(w, 8) * h))))
    write("bmp", "rgb16", bmp(dib(w, h, 16, pixels=ramp(stride(w, 16) * h))))
    write("bmp", "rgb565", bmp(dib(w, h, 16, 3, masks=(0xF800, 0x07E0, 0x001F), pixels=ramp(stride(w, 16) * h))))
    write("bmp", "argb4444-v3", bmp(dib(w, h, 16, 3, masks=(0x0F00, 0x00F0, 0x000F, 0xF000), header_size=56,
                                        pixels=ramp(stride(w, 16) * h))))
    write("bmp", "rgb32", bmp(dib(w, h, 32, pixels=ramp(stride(w, 32) * h))))
    write("bmp", "argb32-v5", bmp(dib(w, h, 32, 3, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000), header_size=124,
                                      pixels=ramp(stride(w, 32) * h))))
    write("bmp", "alphabitfields", bmp(dib(w, h, 32, 6, masks=(0xFF, 0xFF00, 0xFF0000, 0xFF000000),
                                           pixels=ramp(stride(w, 32) * h))))
    rle8 = bytes([3, 1, 0, 4, 1, 2, 3, 4, 0, 0, 0, 2, 1, 1, 2, 5, 0, 0, 0, 1])
    write("bmp", "rle8", bmp(dib(w, h, 8, 1, palette=GREYS[:8], pixels=rle8)))
    rle4 = bytes([5, 0x12, 0, 3, 0x45, 0x60, 0, 0, 0, 2, 2, 0, 3, 0x77, 0, 1])
    write("bmp", "rle4", bmp(dib(w, h, 4, 2, palette=GREYS, pixels=rle4)))


# ICO ------------------------------------------------------------------------
def icon_dib(w, h, bits, palette=(), alpha=False):
    xor = ramp(stride(w, bits) * h, 53 if alpha else 37)
    mask = bytes((0xA5 if r % 2 else 0x0F) for r in range(stride(w, 1) * h))
    head, pal, pixels = dib(w, 2 * h, bits, palette=palette, pixels=xor + mask)
    return head + pal + pixels


def png(w, h):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + ramp(w * 4) for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def ico(entries):
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for w, h, bits, data in entries:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(e[3] for e in entries)


def ico_seeds():
    write("ico", "dib24", ico([(5, 3, 24, icon_dib(5, 3, 24))]))
    write("ico", "dib32", ico([(5, 3, 32, icon_dib(5, 3, 32, alpha=True))]))
    write("ico", "dib1", ico([(9, 2, 1, icon_dib(9, 2, 1, palette=(0, 0xFFFFFF)))]))
    write("ico", "dib4-dib8", ico([(4, 4, 4, icon_dib(4, 4, 4, palette=GREYS)),
                                   (4, 4, 8, icon_dib(4, 4, 8, palette=GREYS))]))
    write("ico", "png", ico([(3, 3, 32, png(3, 3))]))
    write("ico", "mixed", ico([(2, 2, 24, icon_dib(2, 2, 24)), (4, 4, 32, png(4, 4)), (3, 3, 32, icon_dib(3, 3, 32))]))


for fmt in ("tga", "dds", "bmp", "ico"):
    clear(fmt)
tga_seeds()
dds_seeds()
bmp_seeds()
ico_seeds()

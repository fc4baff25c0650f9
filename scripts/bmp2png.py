#!/usr/bin/env python3
"""Converts the 24-bit bottom-up BMP files of kelvo_screenshot to PNG, with the standard
library alone. Usage: bmp2png.py IN.bmp OUT.png [LEFT TOP WIDTH HEIGHT]"""
import struct
import sys
import zlib


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    if bits != 24 or height <= 0:
        sys.exit("bmp2png: only bottom-up 24-bit files")
    stride = (width * 3 + 3) & ~3
    left, top, w, h = 0, 0, width, height
    if len(sys.argv) == 7:
        left, top, w, h = (int(v) for v in sys.argv[3:7])
        left, top = max(0, min(left, width - 1)), max(0, min(top, height - 1))
        w, h = min(w, width - left), min(h, height - top)
    rows = []
    for y in range(top, top + h):
        line = data[offset + (height - 1 - y) * stride:][: width * 3]
        rgb = bytearray(w * 3)
        for x in range(w):
            b, g, r = line[(left + x) * 3:(left + x) * 3 + 3]
            rgb[x * 3:x * 3 + 3] = bytes((r, g, b))
        rows.append(b"\x00" + bytes(rgb))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    open(dst, "wb").write(png)


if __name__ == "__main__":
    main()

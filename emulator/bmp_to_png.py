#!/usr/bin/env python3
"""Turns a 24-bit bottom-up bitmap into a PNG, scaled up by a whole factor.

    bmp_to_png.py IN.bmp OUT.png [--scale N]
"""
import argparse
import struct
import zlib


def read_bmp(path):
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if data[:2] != b"BM" or bits != 24 or height <= 0:
        raise SystemExit(f"bmp_to_png: {path} is not a 24-bit bottom-up bitmap")
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for row in range(height - 1, -1, -1):  # the file's last row is the top one
        start = offset + row * stride
        bgr = data[start:start + width * 3]
        rows.append(bytes(b for i in range(0, len(bgr), 3) for b in (bgr[i + 2], bgr[i + 1], bgr[i])))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("bmp")
    parser.add_argument("png")
    parser.add_argument("--scale", type=int, default=1)
    args = parser.parse_args()
    width, height, rows = read_bmp(args.bmp)
    s = args.scale
    scaled = [bytes(b for i in range(0, len(row), 3) for b in row[i:i + 3] * s) for row in rows for _ in range(s)]
    write_png(args.png, width * s, height * s, scaled)


if __name__ == "__main__":
    main()

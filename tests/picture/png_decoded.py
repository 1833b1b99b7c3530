#!/usr/bin/env python3
"""The program's PNG, taken apart by this test's own reading of the chunk layout and inflated
with Python's zlib: its pixels must be the oracle's bitmap's.

    png_decoded.py --writer PICTURE_OF_FRAME --expected-bitmap TOOL
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

FRAME_BYTES = 13824
WIDTH, HEIGHT = 96, 72
SIGNATURE = b"\x89PNG\r\n\x1a\n"
OPTIONS = None


def random_frame(seed):
    return random.Random(seed).randbytes(FRAME_BYTES)


def edge_frame():
    """Groups cycling through the clamping extremes and the worked colour values."""
    groups = [(128, 0, 128, 255), (255, 255, 255, 0), (0, 0, 0, 100), (128, 128, 128, 128),
              (100, 200, 180, 0), (235, 0, 67, 0), (53, 0, 153, 255), (0, 255, 255, 0)]
    return b"".join(bytes(groups[i % len(groups)]) for i in range(FRAME_BYTES // 4))


def bright_top_frame():
    return bytes(255 if i < 192 and i % 2 else 0 if i % 2 else 128 for i in range(FRAME_BYTES))


def extreme_frames():
    return {"all zero": bytes(FRAME_BYTES), "all 255": bytes([255]) * FRAME_BYTES,
            "bright top line": bright_top_frame()}


def chunks(data):
    """(type, data, CRC as stored, CRC worked out) for each chunk after the signature."""
    found, at = [], len(SIGNATURE)
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (stored,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        found.append((kind, body, stored, zlib.crc32(kind + body)))
        at += 12 + length
    return found


def bitmap_rows(bitmap):
    """The oracle's bitmap as rows of RGB from the top: it stores BGR rows bottom-up."""
    pixels = bitmap[54:]
    rows = []
    for row in range(HEIGHT):
        stored = pixels[(HEIGHT - 1 - row) * WIDTH * 3:(HEIGHT - row) * WIDTH * 3]
        rows.append(b"".join(bytes((stored[i + 2], stored[i + 1], stored[i]))
                             for i in range(0, len(stored), 3)))
    return rows


class Png(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="capture-png-")

    def made(self, tool, frame, name):
        frame_file = os.path.join(self.dir, name + ".uyvy")
        with open(frame_file, "wb") as f:
            f.write(frame)
        out = os.path.join(self.dir, name + ".out")
        subprocess.check_call(tool + [frame_file, out])
        with open(out, "rb") as f:
            return f.read()

    def check(self, frame, name):
        png = self.made([OPTIONS.writer, "png"], frame, name)
        expected = bitmap_rows(self.made([OPTIONS.expected_bitmap], frame, name + "-oracle"))
        self.assertEqual(png[:8], SIGNATURE)
        found = chunks(png)
        kinds = [kind for kind, _, _, _ in found]
        self.assertEqual(kinds[0], b"IHDR")
        self.assertEqual(kinds[-1], b"IEND")
        self.assertEqual(set(kinds[1:-1]), {b"IDAT"})
        for kind, body, stored, worked_out in found:
            self.assertEqual(stored, worked_out, f"CRC of {kind}")
        self.assertEqual(found[0][1], struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
        self.assertEqual(found[-1][1], b"")
        if name.startswith("random"):
            self.assertGreater(kinds.count(b"IDAT"), 1, "rows that deflate poorly fill chunks")
        raw = zlib.decompress(b"".join(body for kind, body, _, _ in found if kind == b"IDAT"))
        self.assertEqual(len(raw), HEIGHT * (1 + WIDTH * 3))
        for row in range(HEIGHT):
            line = raw[row * (1 + WIDTH * 3):(row + 1) * (1 + WIDTH * 3)]
            self.assertEqual(line[0], 0, f"row {row}: filter type")
            self.assertTrue(line[1:] == expected[row], f"row {row} differs from the oracle's")

    def test_random_frames(self):
        for seed in (1, 2, 3):
            with self.subTest(seed=seed):
                self.check(random_frame(seed), f"random-{seed}")

    def test_colour_edges_and_extremes(self):
        for name, frame in dict(extreme_frames(), edges=edge_frame()).items():
            with self.subTest(frame=name):
                self.check(frame, name.replace(" ", "-"))

    def test_bitmap_of_the_same_frame_is_the_oracles(self):
        frame = random_frame(4)
        self.assertEqual(self.made([OPTIONS.writer, "bmp"], frame, "bmp"),
                         self.made([OPTIONS.expected_bitmap], frame, "bmp-oracle"))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--writer", required=True)
    parser.add_argument("--expected-bitmap", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

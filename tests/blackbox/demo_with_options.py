#!/usr/bin/env python3
"""scripts/demo with the program's own options, from a fresh clone of this repository, as a new
user tries it: it builds everything it needs there, runs the real program against the emulated
device, which streams the test card and then frame after frame, and passes the options on.

    demo_with_options.py --expected-bitmap TOOL

A series of three PNGs must hold the oracle's pictures of the streamed frames (the test card,
then the device's next frames); --preview without a terminal is refused as the program refuses
it. The clone is of what is committed here (git clone), or a copy of the tree without its builds
where this is no git checkout.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "emulator"))
import device_stream as ds  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "tests", "picture"))
import png_decoded  # noqa: E402

OPTIONS = None
# A build from nothing on a loaded machine: well within this.
DEMO_S = 1500


class DemoWithOptions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="capture-demo-")
        cls.clone = os.path.join(cls.scratch, "clone")
        if shutil.which("git") and subprocess.call(
                ["git", "-C", ROOT, "rev-parse", "--git-dir"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL) == 0:
            subprocess.check_call(["git", "clone", "-q", ROOT, cls.clone])
        else:
            shutil.copytree(ROOT, cls.clone, ignore=shutil.ignore_patterns("build", ".git"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def demo(self, arguments):
        work = tempfile.mkdtemp(dir=self.scratch)
        run = subprocess.run(["bash", os.path.join(self.clone, "scripts", "demo")] + arguments,
                             cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=DEMO_S)
        return run, work

    def oracle(self, frame):
        source = os.path.join(self.scratch, "frame.uyvy")
        with open(source, "wb") as f:
            f.write(frame)
        out = os.path.join(self.scratch, "expected.bmp")
        subprocess.check_call([OPTIONS.expected_bitmap, source, out])
        with open(out, "rb") as f:
            return f.read()

    def test_a_series_of_pngs_and_a_preview_refused_without_a_terminal(self):
        with self.subTest("--frames 3 -o 's-#.png'"):
            run, work = self.demo(["--frames", "3", "-o", "s-#.png"])
            self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace")[-2000:])
            self.assertEqual(run.stdout, b"")
            self.assertEqual(sorted(os.listdir(work)), ["s-1.png", "s-2.png", "s-3.png"])
            with open(os.path.join(ROOT, "emulator", "test_card.uyvy"), "rb") as f:
                card = f.read()
            for k in (1, 2, 3):
                with open(os.path.join(work, f"s-{k}.png"), "rb") as f:
                    png = f.read()
                self.assertEqual(png[:8], png_decoded.SIGNATURE)
                chunks = png_decoded.chunks(png)
                self.assertTrue(all(stored == worked for _, _, stored, worked in chunks))
                raw = zlib.decompress(b"".join(body for kind, body, _, _ in chunks
                                               if kind == b"IDAT"))
                rows = [raw[r * (1 + 96 * 3) + 1:(r + 1) * (1 + 96 * 3)] for r in range(72)]
                frame = card if k == 1 else ds.series_frame(card, k)
                self.assertTrue(rows == png_decoded.bitmap_rows(self.oracle(frame)),
                                f"s-{k}.png is not the oracle's picture of frame {k}")
        with self.subTest("--preview without a terminal"):
            run, work = self.demo(["--preview"])
            self.assertEqual(run.returncode, 2)
            self.assertEqual(run.stdout, b"")
            self.assertIn(b"capture: --preview needs standard input and standard error on a "
                          b"terminal", run.stderr)
            self.assertEqual(os.listdir(work), [])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--expected-bitmap", required=True)
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.expected_bitmap = os.path.abspath(OPTIONS.expected_bitmap)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""scripts/demo on a machine that has the tools but no Debian package tools.

    demo_without_apt.py --expected-bitmap TOOL

Each case runs the demo with a PATH of links to every program on this one's PATH but dpkg*,
apt* and whatever the case hides: it must make the test card's picture (the MPFR oracle's) when
the tools are there, and otherwise name what is missing and stop, never reach for apt. The demo
builds in build/linux of this source tree: run it from a build there, which it then finds up to
date.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(ROOT, "scripts", "demo")
BITMAP_BYTES = 20790
OPTIONS = None

# name, demo arguments, programs hidden besides dpkg* and apt*, status, what stderr must name.
CASES = [
    ("tools there", [], (), 0, ["install-deps: all there\n", "output.bmp: 20790 bytes"]),
    ("no cmake", [], ("cmake",), 1, ["missing:", "  cmake"]),
    ("no python3 and no C++ compiler", [], ("python3", "c++", "g++", "clang++"), 1,
     ["  python3", "  a C++ compiler"]),
    ("--wine without the cross compiler", ["--wine"], ("x86_64-w64-mingw32-g++",), 1,
     ["  the mingw-w64 C++ cross compiler"]),
]


def path_without(hidden, scratch):
    """A directory of links to the programs on PATH but the hidden ones and the package tools."""
    links = os.path.join(scratch, "bin")
    os.mkdir(links)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            target = os.path.join(directory, name)
            if (name.startswith(("dpkg", "apt")) or name in hidden
                    or os.path.exists(os.path.join(links, name))
                    or not os.access(target, os.X_OK) or os.path.isdir(target)):
                continue
            os.symlink(target, os.path.join(links, name))
    return links


class DemoWithoutApt(unittest.TestCase):
    def run_script(self, script, arguments, hidden):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        links = path_without(hidden, scratch.name)
        for tool in ("dpkg", "dpkg-query", "apt-get") + tuple(hidden):
            self.assertFalse(os.path.exists(os.path.join(links, tool)), tool)
        work = os.path.join(scratch.name, "work")
        os.mkdir(work)
        env = dict(os.environ, PATH=links)
        run = subprocess.run(["/bin/bash", os.path.join(ROOT, "scripts", script)] + arguments,
                             cwd=work, env=env, capture_output=True, text=True, timeout=600)
        return run, work, scratch.name

    def test_each_case(self):
        for name, arguments, hidden, status, named in CASES:
            with self.subTest(name):
                run, work, scratch = self.run_script("demo", arguments, hidden)
                said = f"status {run.returncode}, stderr:\n{run.stderr}"
                self.assertNotIn("command not found", run.stderr, said)
                self.assertNotIn("installing:", run.stderr, said)
                self.assertEqual(run.returncode, status, said)
                for text in named:
                    self.assertIn(text, run.stderr, said)
                if status != 0:
                    self.assertEqual(os.listdir(work), [])
                    continue
                expected = os.path.join(scratch, "expected.bmp")
                subprocess.check_call([OPTIONS.expected_bitmap,
                                       os.path.join(ROOT, "emulator", "test_card.uyvy"), expected])
                with open(os.path.join(work, "output.bmp"), "rb") as f, open(expected, "rb") as g:
                    made = f.read()
                    self.assertEqual(len(made), BITMAP_BYTES)
                    self.assertEqual(made, g.read(), "not the oracle's picture of the test card")

    def test_help_says_what_it_does_and_runs_nothing(self):
        for script in ("demo", "install-deps"):
            with self.subTest(script):
                run, work, _ = self.run_script(script, ["--help"], ())
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertTrue(run.stdout.startswith(f"Usage: scripts/{script}"), run.stdout)
                self.assertEqual(os.listdir(work), [])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--expected-bitmap", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

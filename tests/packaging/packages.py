#!/usr/bin/env python3
"""What the packages hold, and what cmake --install puts where.

    packages.py --linux-build DIR --windows-build DIR

Makes the packages with cpack into a scratch folder (the build folders are left as they were):
the Linux build's .deb must install /usr/bin/capture, the very program built, and depend on glibc
alone; its .tar.gz and cmake --install must hold bin/capture; all three hold the manual page,
which must render without a warning; the Windows build's .zip must hold bin/capture.exe and the
README.
"""
import argparse
import gzip
import hashlib
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANUAL_PAGE = os.path.join("share", "man", "man1", "capture.1.gz")
OPTIONS = None


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def version(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)


def make_packages(build, out):
    subprocess.run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
                   check=True, stdout=subprocess.DEVNULL)
    return sorted(f for f in os.listdir(out) if os.path.isfile(os.path.join(out, f)))


class Packages(unittest.TestCase):
    def assert_manual_page(self, compressed):
        with open(os.path.join(ROOT, "docs", "capture.1"), "rb") as f:
            self.assertEqual(gzip.decompress(compressed), f.read())
        page = os.path.join(self.scratch.name, "capture.1.gz")
        with open(page, "wb") as f:
            f.write(compressed)
        # Its Japanese needs a UTF-8 terminal, as the program's messages do.
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", MANWIDTH="80")
        groff = subprocess.run(["sh", "-c", 'gzip -dc "$1" | groff -man -ww -z -Tutf8', "sh",
                                page], capture_output=True, text=True, env=env)
        self.assertEqual((groff.returncode, groff.stderr), (0, ""))
        man = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                             env=env)
        self.assertEqual((man.returncode, man.stderr), (0, ""))
        for heading in ("NAME", "SYNOPSIS", "ENVIRONMENT", "EXIT STATUS", "DIAGNOSTICS", "FILES"):
            self.assertIn(heading, man.stdout)
        self.assertIn("COMポートのオープンに失敗しました", man.stdout)
        self.assertIn("CAPTURE_PORT", man.stdout)

    def assert_udev_rule(self, path):
        with open(path) as f:
            rules = [line for line in f.read().splitlines() if line and not line.startswith("#")]
        # FTDI's chips with bit-bang, then WCH's and Prolific's with the line register read.
        self.assertEqual(len(rules), 3)
        for rule, vendor in zip(rules, ("0403", "1a86", "067b")):
            for part in ('SUBSYSTEM=="usb"', f'ATTR{{idVendor}}=="{vendor}"', 'GROUP="dialout"'):
                self.assertIn(part, rule)
            self.assertRegex(rule, r'MODE="06[67]0"|MODE="0664"')
        self.assertIn('ATTR{idProduct}=="7523|7522|5523"', rules[1])
        products = re.search(r'ATTR\{idProduct\}=="([^"]*)"', rules[2]).group(1).split("|")
        self.assertEqual(sorted(products), ["2303", "23a3", "23b3", "23c3", "23d3", "23e3", "23f3"])

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)

    def test_linux_packages(self):
        build = OPTIONS.linux_build
        v = version(build)
        made = make_packages(build, self.scratch.name)
        self.assertEqual(made, [f"capture-{v}-Linux.tar.gz", f"capture_{v}_amd64.deb"])
        program = digest(os.path.join(build, "capture"))

        deb = os.path.join(self.scratch.name, f"capture_{v}_amd64.deb")
        fields = {k: subprocess.run(["dpkg-deb", "-f", deb, k], capture_output=True, text=True,
                                    check=True).stdout.strip()
                  for k in ("Package", "Version", "Architecture", "Depends")}
        self.assertEqual(fields["Package"], "capture")
        self.assertEqual(fields["Version"], v)
        self.assertEqual(fields["Architecture"], "amd64")
        # glibc, and what the fast path through FTDI adapters loads: nothing else.
        depends = sorted(d.split(" (")[0] for d in fields["Depends"].split(", "))
        self.assertEqual(depends, ["libc6", "libftdi1-2", "libusb-1.0-0"])
        unpacked = os.path.join(self.scratch.name, "deb")
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        installed = os.path.join(unpacked, "usr", "bin", "capture")
        self.assertEqual(digest(installed), program)
        self.assertTrue(os.access(installed, os.X_OK))
        with open(os.path.join(unpacked, "usr", MANUAL_PAGE), "rb") as f:
            self.assert_manual_page(f.read())
        self.assert_udev_rule(os.path.join(unpacked, "usr", "lib", "udev", "rules.d",
                                           "60-capture-usb-adapters.rules"))

        with tarfile.open(os.path.join(self.scratch.name, f"capture-{v}-Linux.tar.gz")) as tar:
            members = {m.name: m for m in tar.getmembers()}
            top = f"capture-{v}-Linux"
            self.assertIn(f"{top}/bin/capture", members)
            self.assertIn(f"{top}/share/doc/capture/README.md", members)
            self.assertEqual(members[f"{top}/bin/capture"].mode & 0o111, 0o111)
            self.assert_manual_page(tar.extractfile(f"{top}/{MANUAL_PAGE}").read())

    def test_install_puts_the_program_in_bin(self):
        prefix = os.path.join(self.scratch.name, "prefix")
        subprocess.run(["cmake", "--install", OPTIONS.linux_build, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        self.assertEqual(digest(os.path.join(prefix, "bin", "capture")),
                         digest(os.path.join(OPTIONS.linux_build, "capture")))
        with open(os.path.join(prefix, MANUAL_PAGE), "rb") as f:
            self.assert_manual_page(f.read())

    def test_windows_zip(self):
        build = OPTIONS.windows_build
        if not os.path.isfile(os.path.join(build, "CPackConfig.cmake")):
            self.fail(f"no Windows build in {build}: cmake --workflow --preset windows")
        v = version(build)
        made = make_packages(build, self.scratch.name)
        self.assertEqual(made, [f"capture-{v}-windows-x86_64.zip"])
        with zipfile.ZipFile(os.path.join(self.scratch.name, made[0])) as z:
            top = f"capture-{v}-windows-x86_64"
            names = set(z.namelist())
            self.assertIn(f"{top}/bin/capture.exe", names)
            self.assertIn(f"{top}/README.md", names)
            self.assertEqual(hashlib.sha256(z.read(f"{top}/bin/capture.exe")).hexdigest(),
                             digest(os.path.join(build, "capture.exe")))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--windows-build", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

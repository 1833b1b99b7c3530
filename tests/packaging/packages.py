#!/usr/bin/env python3
"""What the packages hold, and what cmake --install puts where.

    packages.py --linux-build DIR [--windows-build DIR] [TEST...]

Makes the packages with cpack into a scratch folder (the build folders are left as they were):
the Linux build's .deb must install /usr/bin/capture, the very program built (stripped), and
depend on glibc, zlib, libftdi and libusb alone, with a long description and the changelog's
maintainer; its .tar.gz and cmake --install must hold bin/capture; all three hold the manual
page, which must render without a warning (under LANG=C too, each result line then glossed in
English), the README, docs/adapters.md, the changelog (its latest version the project's) and the
machine-readable copyright file with the licence; lintian finds no error in the .deb and no
warning that packaging/README.md does not list; the Windows build's .zip must hold
bin/capture.exe, the README and the licence.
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
DOC = os.path.join("share", "doc", "capture")
# Installed from the source tree as they are, under share/doc/capture; the README as
# package_readme() makes it.
DOCUMENTS = {os.path.join("docs", "adapters.md"): "docs/adapters.md"}
# A file the README points to: a link's target, or a relative path or a document's name in code.
MENTION = re.compile(r"\]\(([^)#\s]+)\)|(?<![\w/.~-])((?:docs|emulator|scripts|packaging|tests|bench)/"
                     r"[\w./-]*\w)|`([\w.-]+\.(?:md|png|rules|1))`")
OPTIONS = None
# The three result lines on standard output, and their English glosses in the manual page.
RESULT_LINES = {"COMポートのオープンに失敗しました": "opening the COM port failed",
                "COMポートとの通信に失敗しました": "communicating with the COM port failed",
                "output.bmpの書き込みに失敗しました": "writing output.bmp failed"}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def version(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)


def section(page, heading):
    """The text of a rendered manual page's section, up to the next heading."""
    return re.search(rf"^{heading}\n(.*?)(?=^\S)", page, re.M | re.S).group(1)


def package_readme():
    """README.md without the parts only the source tree has, between the marks."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    return re.sub(r"<!-- source tree -->\n.*?<!-- /source tree -->\n", "", text, flags=re.S)


def mentions(text):
    return {"".join(groups) for groups in MENTION.findall(text)}


def stripped_digest(path, scratch):
    """The digest of the program as the packages hold it: stripped as cpack strips it."""
    copy = os.path.join(scratch, "stripped")
    subprocess.run(["strip", "-o", copy, path], check=True)
    return digest(copy)


def changelog_entry():
    """The version and the maintainer of packaging/changelog's latest entry."""
    with open(os.path.join(ROOT, "packaging", "changelog")) as f:
        text = f.read()
    version = re.match(r"capture \(([^)]+)\) \w+; urgency=\w+\n", text).group(1)
    maintainer = re.search(r"^ -- (.+?)  \w{3}, ", text, re.M).group(1)
    return version, maintainer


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
        headings = ("NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "DIAGNOSTICS", "ENVIRONMENT",
                    "FILES", "EXAMPLES", "SEE ALSO")
        for heading in headings:
            self.assertIn(f"\n{heading}\n", man.stdout)
        for line in RESULT_LINES:
            self.assertIn(line, man.stdout)
        # Under LANG=C man renders ASCII, which has no Japanese: the page must then say each
        # result line by its gloss rather than lose it (it once read "COM", "COM", "output.bmp").
        ascii = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                               env=dict(os.environ, LANG="C", LC_ALL="C", MANWIDTH="80"))
        self.assertEqual((ascii.returncode, ascii.stderr), (0, ""))
        for rendered in (man.stdout, ascii.stdout):
            for heading in headings:
                self.assertIn(f"\n{heading}\n", rendered)
            for gloss in RESULT_LINES.values():
                self.assertIn(gloss, re.sub(r"\s+", " ", rendered))
            for text in ("CAPTURE_PORT", "CAPTURE_LANG", "--list-ports", "--timeout", "/dev/ttyS0",
                         "/usr/lib/udev/rules.d/60-capture-usb-adapters.rules"):
                self.assertIn(text, rendered)
            # The exit statuses in order, each as an entry of its own.
            statuses = re.findall(r"^ {7}(\d+) ", section(rendered, "EXIT STATUS"), re.M)
            # 128 + N: ended by signal N.
            self.assertEqual(statuses, ["0", "2", "3", "130", "128", "255"])
            self.assertIn("CAPTURE_LANG", section(rendered, "ENVIRONMENT"))
        # Each result line an entry's tag: a line at the section's indent over an indented body.
        lines = section(ascii.stdout, "DIAGNOSTICS").splitlines()
        tags = [line.strip() for line, below in zip(lines, lines[1:])
                if re.match(r" {7}\S", line) and re.match(r" {14}\S", below)]
        self.assertEqual(tags, [f"[in Japanese] {gloss}" for gloss in RESULT_LINES.values()])

    def assert_readme(self, readme, folder, held):
        """The README a package holds at `readme`, in `folder`, beside what `held` says is there:
        the source's without its source-tree parts, and nothing it mentions is missing."""
        self.assertEqual(readme, package_readme())
        self.assertNotIn("<!-- source tree -->", readme)
        self.assertIn("## Messages and troubleshooting", readme)
        found = mentions(readme)
        self.assertIn("docs/adapters.md", found)
        for mention in found:
            self.assertTrue(held(os.path.normpath(os.path.join(folder, mention))),
                            f"the README mentions {mention}, which the package does not hold")

    def assert_documents(self, doc):
        """doc: the installed share/doc/capture."""
        with open(os.path.join(doc, "README.md")) as f:
            self.assert_readme(f.read(), doc, os.path.exists)
        for installed, source in DOCUMENTS.items():
            with open(os.path.join(doc, installed), "rb") as f, \
                    open(os.path.join(ROOT, source), "rb") as g:
                self.assertEqual(f.read(), g.read(), installed)
        with gzip.open(os.path.join(doc, "changelog.gz")) as f, \
                open(os.path.join(ROOT, "packaging", "changelog"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        with open(os.path.join(doc, "copyright")) as f:
            copyright = f.read()
        # debian/copyright's format: stanzas of fields, continuation lines indented.
        stanzas = [dict(re.findall(r"^(\S[^:\n]*): ?(.*(?:\n .*)*)", s, re.M))
                   for s in copyright.strip().split("\n\n")]
        header = stanzas[0]
        self.assertEqual(header["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header["Upstream-Name"], "capture")
        for linked in ("libftdi", "libusb", "LGPL", "dynamically"):
            self.assertIn(linked, header["Comment"])
        files = [s for s in stanzas if "Files" in s]
        self.assertEqual([(s["Files"], s["License"]) for s in files], [("*", "Expat")])
        self.assertEqual(files[0]["Copyright"], "2026 The capture developers")
        texts = [s["License"] for s in stanzas if "License" in s and "Files" not in s]
        self.assertEqual(len(texts), 1)
        name, _, body = texts[0].partition("\n")
        self.assertEqual(name, "Expat")
        body = "\n".join("" if line == " ." else line[1:] for line in body.split("\n"))
        with open(os.path.join(ROOT, "LICENSE")) as f:
            licence = f.read()
        self.assertIn("Copyright (c) 2026 The capture developers", licence)
        self.assertEqual(body.strip(), licence.split("\n\n", 2)[2].strip())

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
        program = stripped_digest(os.path.join(build, "capture"), self.scratch.name)

        deb = os.path.join(self.scratch.name, f"capture_{v}_amd64.deb")
        fields = {k: subprocess.run(["dpkg-deb", "-f", deb, k], capture_output=True, text=True,
                                    check=True).stdout.strip()
                  for k in ("Package", "Version", "Architecture", "Depends", "Maintainer",
                            "Description")}
        self.assertEqual(fields["Package"], "capture")
        self.assertEqual(fields["Version"], v)
        self.assertEqual(fields["Architecture"], "amd64")
        # glibc, zlib for PNG, and what the fast path through FTDI adapters loads: nothing else.
        depends = sorted(d.split(" (")[0] for d in fields["Depends"].split(", "))
        self.assertEqual(depends, ["libc6", "libftdi1-2", "libusb-1.0-0", "zlib1g"])
        self.assertEqual(changelog_entry()[0], v)
        synopsis, _, extended = fields["Description"].partition("\n")
        self.assertIn("colour picture", synopsis)
        self.assertIn("RTS", extended)
        self.assertEqual(fields["Maintainer"], changelog_entry()[1])
        unpacked = os.path.join(self.scratch.name, "deb")
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        installed = os.path.join(unpacked, "usr", "bin", "capture")
        self.assertEqual(digest(installed), program)
        self.assertTrue(os.access(installed, os.X_OK))
        with open(os.path.join(unpacked, "usr", MANUAL_PAGE), "rb") as f:
            self.assert_manual_page(f.read())
        self.assert_udev_rule(os.path.join(unpacked, "usr", "lib", "udev", "rules.d",
                                           "60-capture-usb-adapters.rules"))
        self.assert_documents(os.path.join(unpacked, "usr", DOC))

        with tarfile.open(os.path.join(self.scratch.name, f"capture-{v}-Linux.tar.gz")) as tar:
            members = {m.name: m for m in tar.getmembers()}
            top = f"capture-{v}-Linux"
            self.assertIn(f"{top}/bin/capture", members)
            self.assertIn(f"{top}/share/doc/capture/README.md", members)
            self.assertEqual(members[f"{top}/bin/capture"].mode & 0o111, 0o111)
            self.assert_manual_page(tar.extractfile(f"{top}/{MANUAL_PAGE}").read())
            tar.extractall(self.scratch.name, members=[m for m in members.values()
                                                        if m.name.startswith(f"{top}/{DOC}/")])
            self.assert_documents(os.path.join(self.scratch.name, top, DOC))

    def test_lintian(self):
        """Debian's own checker finds no error in the .deb, and no warning but those
        packaging/README.md lists with a reason."""
        v = version(OPTIONS.linux_build)
        make_packages(OPTIONS.linux_build, self.scratch.name)
        deb = os.path.join(self.scratch.name, f"capture_{v}_amd64.deb")
        done = subprocess.run(["lintian", "--tag-display-limit", "0", "--display-info",
                               "--pedantic", deb], capture_output=True, text=True)
        print(done.stdout, end="")
        # 0: nothing found; 2: lintian itself failed.
        self.assertIn(done.returncode, (0, 1), done.stderr)
        found = re.findall(r"^([EWIPX]): capture(?: \w+)?: (\S+)", done.stdout, re.M)
        self.assertEqual(len(found), len(done.stdout.splitlines()), "a line not read")
        with open(os.path.join(ROOT, "packaging", "README.md")) as f:
            listed = set(re.findall(r"^- `([\w-]+)`: \S", f.read(), re.M))
        self.assertEqual([(level, tag) for level, tag in found
                          if level == "E" or (level == "W" and tag not in listed)], [])

    def test_install_puts_the_program_in_bin(self):
        prefix = os.path.join(self.scratch.name, "prefix")
        subprocess.run(["cmake", "--install", OPTIONS.linux_build, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        self.assertEqual(digest(os.path.join(prefix, "bin", "capture")),
                         digest(os.path.join(OPTIONS.linux_build, "capture")))
        with open(os.path.join(prefix, MANUAL_PAGE), "rb") as f:
            self.assert_manual_page(f.read())
        self.assert_documents(os.path.join(prefix, DOC))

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
            self.assert_readme(z.read(f"{top}/README.md").decode(), top, names.__contains__)
            with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
                self.assertEqual(z.read(f"{top}/LICENSE"), f.read())
            self.assertEqual(hashlib.sha256(z.read(f"{top}/bin/capture.exe")).hexdigest(),
                             digest(os.path.join(build, "capture.exe")))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--windows-build", help="for test_windows_zip only")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

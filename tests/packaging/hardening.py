#!/usr/bin/env python3
"""The built programs carry the compiler's and the linker's protections, read back from the
binaries by binutils (readelf for the Linux ELF, objdump for the Windows PE), not from the flags
the build was given.

    hardening.py --linux-build DIR [Hardening.test_linux_program]
    hardening.py --windows-build DIR Hardening.test_windows_program
"""
import argparse
import os
import re
import subprocess
import sys
import unittest

OPTIONS = None
# What a Windows program may load: the system's own DLLs, never one shipped beside the .exe (the
# C++ and C runtimes and libssp are linked in). Winsock's two are the server's (--serve).
SYSTEM_DLLS = {"ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll", "SETUPAPI.dll", "WS2_32.dll",
               "MSWSOCK.dll"}


CET = {"IBT", "SHSTK"}


def tool(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def cet_features(path):
    """The x86 features an ELF file's property note marks it for."""
    features = re.search(r"x86 feature: (.*)", tool("readelf", "-nW", path))
    return {f.strip() for f in features.group(1).split(",")} if features else set()


def cache_entry(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        return re.search(rf"^{name}:\w+=(.*)$", f.read(), re.M).group(1)


class Hardening(unittest.TestCase):
    def test_linux_program(self):
        program = os.path.join(OPTIONS.linux_build, "capture")
        header = tool("readelf", "-hW", program)
        self.assertRegex(header, r"Type:\s+DYN ", "not a position-independent executable")
        dynamic = tool("readelf", "-dW", program)
        flags = re.search(r"\(FLAGS\)\s+(.*)", dynamic)
        flags_1 = re.search(r"\(FLAGS_1\)\s+Flags:(.*)", dynamic)
        self.assertTrue(flags and "BIND_NOW" in flags.group(1).split(), "no BIND_NOW")
        self.assertTrue(flags_1 and {"NOW", "PIE"} <= set(flags_1.group(1).split()),
                        "FLAGS_1 lacks NOW or PIE")
        segments = tool("readelf", "-lW", program)
        self.assertRegex(segments, r"\n\s+GNU_RELRO\s", "no read-only segment after relocation")
        stack = re.search(r"\n\s+GNU_STACK\s+(?:\S+\s+){5}(\S+)", segments)
        self.assertEqual(stack.group(1) if stack else None, "RW", "the stack is executable")
        self.assertNotRegex(dynamic, r"\((?:TEXTREL|RPATH|RUNPATH)\)")
        # The stack protector's failure and the fortified calls are glibc's: the program imports
        # them.
        imported = set(re.findall(r"\sUND\s+(\w+)", tool("readelf", "--dyn-syms", "-W", program)))
        self.assertIn("__stack_chk_fail", imported)
        fortified = {name for name in imported if re.fullmatch(r"__\w+_chk", name)}
        self.assertTrue(fortified - {"__stack_chk_fail"}, "no fortified call")
        # CET: each of the program's own objects is marked for branch tracking and the shadow
        # stack, and its functions start at an end-branch. The linker marks the program only when
        # every object linked in is marked: glibc's start files too, which Debian 12's are not.
        objects = [os.path.join(folder, name)
                   for target in ("capture.dir", "capture_logic.dir")
                   for folder, _, names in os.walk(os.path.join(OPTIONS.linux_build,
                                                                "CMakeFiles", target))
                   for name in names if name.endswith(".o")]
        self.assertGreater(len(objects), 10)
        for path in objects:
            self.assertEqual(CET - cet_features(path), set(), os.path.relpath(path))
        main = tool("objdump", "-d", "--no-show-raw-insn", "--disassemble=main", program)
        self.assertRegex(main, r"<main>:\n\s+[0-9a-f]+:\s+endbr64")
        compiler = cache_entry(OPTIONS.linux_build, "CMAKE_CXX_COMPILER")
        startup = [tool(compiler, f"-print-file-name={name}").strip()
                   for name in ("Scrt1.o", "crti.o", "crtn.o")]
        marked = all(CET <= cet_features(path) for path in startup)
        self.assertEqual(CET <= cet_features(program), marked,
                         "the program's mark is not what its start files allow")

    def test_windows_program(self):
        program = os.path.join(OPTIONS.windows_build, "capture.exe")
        if not os.path.isfile(program):
            self.fail(f"no Windows build in {OPTIONS.windows_build}: "
                      "cmake --workflow --preset windows")
        headers = tool("x86_64-w64-mingw32-objdump", "-p", program)
        characteristics = re.search(r"DllCharacteristics\s+([0-9a-f]+)\n((?:\t+\S.*\n)*)",
                                    headers)
        self.assertTrue(characteristics, "no DllCharacteristics")
        value = int(characteristics.group(1), 16)
        # IMAGE_DLLCHARACTERISTICS_: HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT.
        for bit, name in ((0x20, "HIGH_ENTROPY_VA"), (0x40, "DYNAMIC_BASE"),
                          (0x100, "NX_COMPAT")):
            self.assertTrue(value & bit, name)
            self.assertIn(name, characteristics.group(2).split())
        # ASLR moves only an image that keeps its relocations.
        relocations = re.search(r"Entry 5 [0-9a-f]+ ([0-9a-f]+) Base Relocation Directory",
                                headers)
        self.assertTrue(relocations and int(relocations.group(1), 16) > 0, "no relocations")
        self.assertEqual(set(re.findall(r"DLL Name: (\S+)", headers)) - SYSTEM_DLLS, set())
        symbols = tool("x86_64-w64-mingw32-objdump", "-t", program)
        defined = set(re.findall(r"\(sec\s+[1-9]\d*\).*\s(\w+)$", symbols, re.M))
        # The stack protector from the static libssp. (_FORTIFY_SOURCE is given here too, but
        # none of the program's calls is one that mingw-w64's headers check at run time.)
        self.assertIn("__stack_chk_fail", defined)
        self.assertIn("__stack_chk_guard", defined)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux-build")
    parser.add_argument("--windows-build")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

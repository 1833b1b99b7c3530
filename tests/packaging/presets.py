#!/usr/bin/env python3
"""The Linux test preset runs only what a clone's Linux build has: none of its tests may need the
Windows build (build/windows, capture.exe) or carry the label of those that do.

    presets.py --build DIR

The tests are those ctest lists for the build (--show-only=json-v1), chosen by the linux test
preset's own filter as CMakePresets.json states it.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OPTIONS = None


def preset(name):
    with open(os.path.join(ROOT, "CMakePresets.json")) as f:
        return next(p for p in json.load(f)["testPresets"] if p["name"] == name)


def listed_tests(build):
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           capture_output=True, text=True, check=True).stdout
    tests = []
    for test in json.loads(shown)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        tests.append((test["name"], test.get("command", []), properties.get("LABELS", [])))
    return tests


def chosen(tests, test_preset):
    exclude = test_preset.get("filter", {}).get("exclude", {}).get("label")
    include = test_preset.get("filter", {}).get("include", {}).get("label")
    return [t for t in tests
            if not (exclude and any(re.search(exclude, label) for label in t[2]))
            and (not include or any(re.search(include, label) for label in t[2]))]


class Presets(unittest.TestCase):
    def test_the_linux_workflow_needs_no_windows_build(self):
        tests = listed_tests(OPTIONS.build)
        self.assertTrue(tests, "ctest lists no tests")
        windows = os.path.join(ROOT, "build", "windows")
        for name, command, labels in chosen(tests, preset("linux")):
            with self.subTest(test=name):
                self.assertNotIn("windows", labels)
                for word in command:
                    self.assertFalse(word.startswith(windows) or word.endswith(".exe"),
                                     f"{name} runs {word}")

    def test_the_whole_run_leaves_none_out(self):
        tests = listed_tests(OPTIONS.build)
        self.assertEqual(len(chosen(tests, preset("linux-all"))), len(tests))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

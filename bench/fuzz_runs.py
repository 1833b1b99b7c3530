#!/usr/bin/env python3
"""Runs the fuzz targets longer than the test command does, by hand, and reports for each its
executions, libFuzzer's coverage (edges and features of all the instrumented code, the target's
own included) and the edges reached of the unit it feeds (the unit's own source files, from
-print_coverage over the corpus grown), and whether it found anything.

    bench/fuzz_runs.py [--seconds 3600] [--jobs 4] [TARGET...]

Needs the fuzz preset's build (cmake --preset fuzz && cmake --build --preset fuzz). Each target
starts from its seeds (fuzz/corpus/TARGET) and grows a corpus of its own in
build/fuzz/long/TARGET, kept from one run to the next; what it finds is written to
build/fuzz/long/artifacts/. Exit status 1 when any target found a crash or a failed property.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "fuzz")
LONG = os.path.join(BUILD, "long")

# Each target's unit: the source files whose edges count as its coverage.
UNITS = {
    "command_line": ["run/options.cpp", "run/usage.cpp", "texts/language.cpp",
                     "link/port_name.cpp", "link/usb_ways_setting.cpp", "texts/message.cpp",
                     "texts/user_text.cpp"],
    "picture_name": ["picture/picture_name.cpp"],
    "console_text": ["texts/user_text.cpp"],
    "pulse_queue": ["link/pulse_queue.cpp"],
    "driver_reports": ["link/reported_lines.cpp"],
    "usb_sysfs": ["link/usb_sysfs.cpp"],
    "preview_keys": ["terminal/preview_terminal_posix.cpp", "terminal/preview_terminal.cpp"],
    "frame_protocol": ["link/frame_capture.cpp"],
    "png_writer": ["picture/png.cpp"],
    "bitbang_stream": ["link/bitbang_stream.cpp"],
}
MAX_LEN = 20000
FUNCTION = re.compile(r"^(?:UN)?COVERED_FUNC: hits: \d+ edges: (\d+)/(\d+) .* (\S+):\d+$")
PROGRESS = re.compile(r"cov: (\d+) ft: (\d+) corp: (\d+)/")


def program(target):
    return os.path.join(BUILD, "fuzz", "fuzz_" + target)


def unit_edges(target, corpus):
    shown = subprocess.run([program(target), "-runs=0", "-print_coverage=1",
                            f"-max_len={MAX_LEN}", corpus],
                           capture_output=True, text=True, errors="replace").stderr
    covered = total = 0
    files = [os.path.join(ROOT, f) for f in UNITS[target]]
    for line in shown.splitlines():
        match = FUNCTION.match(line)
        if match and os.path.normpath(match.group(3)) in files:
            covered += int(match.group(1))
            total += int(match.group(2))
    return covered, total


def run(target, seconds):
    corpus = os.path.join(LONG, target)
    artifacts = os.path.join(LONG, "artifacts")
    os.makedirs(corpus, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    result = subprocess.run(
        [program(target), f"-max_total_time={seconds}", "-timeout=10", f"-max_len={MAX_LEN}",
         "-print_final_stats=1", f"-artifact_prefix={artifacts}/{target}-", corpus,
         os.path.join(ROOT, "fuzz", "corpus", target)],
        capture_output=True, text=True, errors="replace")
    log = result.stderr
    with open(os.path.join(LONG, target + ".log"), "w") as f:
        f.write(log)
    executions = re.findall(r"stat::number_of_executed_units: (\d+)", log)
    progress = PROGRESS.findall(log)
    covered, total = unit_edges(target, corpus)
    return {
        "target": target,
        "executions": int(executions[-1]) if executions else 0,
        "cov": int(progress[-1][0]) if progress else 0,
        "ft": int(progress[-1][1]) if progress else 0,
        "corpus": len(os.listdir(corpus)),
        "unit": f"{covered}/{total}",
        "found": "nothing" if result.returncode == 0 else f"status {result.returncode}: see "
                 f"{os.path.relpath(os.path.join(LONG, target + '.log'), ROOT)}",
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=3600)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("targets", nargs="*", default=list(UNITS))
    options = parser.parse_args()
    unknown = [t for t in options.targets if t not in UNITS]
    if unknown:
        parser.error("no such target: " + ", ".join(unknown))
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        rows = list(pool.map(lambda t: run(t, options.seconds), options.targets))
    print(f"{options.seconds} s each, {options.jobs} at a time")
    print("| target | executions | cov | ft | corpus | unit edges | found |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for r in rows:
        print(f"| {r['target']} | {r['executions']} | {r['cov']} | {r['ft']} | {r['corpus']} | "
              f"{r['unit']} | {r['found']} |")
    return 0 if all(r["found"] == "nothing" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())

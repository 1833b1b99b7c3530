#!/usr/bin/env python3
"""Runs the fuzz targets longer than the test command does, by hand, and reports for each its
executions, libFuzzer's coverage (edges and features of all the instrumented code, the target's
own included), the lines and branches reached of the unit it feeds (its own source files, by
clang's source-based coverage over the corpus grown), and whether it found anything.

    bench/fuzz_runs.py [--seconds 3600] [--jobs 4] [--corpus-only DIR] [TARGET...]

Needs the fuzz preset's build (cmake --preset fuzz && cmake --build --preset fuzz); the coverage
build, the same targets without the sanitizers (whose checks' failure branches would count as
never reached) and with -fprofile-instr-generate, is made in build/fuzz-coverage. Each target
starts from its seeds (fuzz/corpus/TARGET) and grows a corpus of its own in
build/fuzz/long/TARGET, kept from one run to the next; what it finds is written to
build/fuzz/long/artifacts/. --seconds 0 only measures the coverage of the corpora there (or of
those under --corpus-only, as the test command leaves them in build/fuzz/fuzz/work). Exit
status 1 when any target found a crash or a failed property.
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "fuzz")
COVERAGE = os.path.join(ROOT, "build", "fuzz-coverage")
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
    "usb_identity": ["link/windows_driver.cpp", "link/ftdi_chips.cpp",
                     "link/usb_serial_drivers.cpp"],
    "preview_keys": ["terminal/preview_terminal_posix.cpp", "terminal/preview_terminal.cpp"],
    "frame_protocol": ["link/frame_capture.cpp"],
    "png_writer": ["picture/png.cpp"],
    "bitbang_stream": ["link/bitbang_stream.cpp"],
    "serve_request": ["serve/serve_request.cpp"],
}
MAX_LEN = 20000
PROGRESS = re.compile(r"cov: (\d+) ft: (\d+) corp: (\d+)/")


def program(target):
    return os.path.join(BUILD, "fuzz", "fuzz_" + target)


def build_coverage():
    subprocess.run(["cmake", "-S", ROOT, "-B", COVERAGE, "--preset", "fuzz",
                    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -fprofile-instr-generate "
                    "-fcoverage-mapping"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", COVERAGE, "-j4"], check=True, stdout=subprocess.DEVNULL)


def unit_coverage(target, corpus):
    """Lines and branches of the unit's own files reached by the corpus: "a/b lines, c/d
    branches"."""
    program = os.path.join(COVERAGE, "fuzz", "fuzz_" + target)
    raw = os.path.join(COVERAGE, target + ".profraw")
    data = os.path.join(COVERAGE, target + ".profdata")
    subprocess.run([program, "-runs=0", f"-max_len={MAX_LEN}", corpus],
                   env=dict(os.environ, LLVM_PROFILE_FILE=raw), capture_output=True)
    subprocess.run(["llvm-profdata-14", "merge", "-sparse", raw, "-o", data], check=True)
    shown = subprocess.run(["llvm-cov-14", "export", "-summary-only", program,
                            "-instr-profile=" + data] + [os.path.join(ROOT, f) for f in UNITS[target]],
                           capture_output=True, text=True, check=True).stdout
    lines = [0, 0]
    branches = [0, 0]
    for entry in json.loads(shown)["data"][0]["files"]:
        summary = entry["summary"]
        lines[0] += summary["lines"]["covered"]
        lines[1] += summary["lines"]["count"]
        branches[0] += summary["branches"]["covered"]
        branches[1] += summary["branches"]["count"]
    return f"{lines[0]}/{lines[1]} lines, {branches[0]}/{branches[1]} branches"


def run(target, seconds, corpora):
    corpus = os.path.join(corpora, target)
    if seconds == 0:
        return {"target": target, "executions": "", "cov": "", "ft": "",
                "corpus": len(os.listdir(corpus)), "unit": unit_coverage(target, corpus),
                "found": ""}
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
    return {
        "target": target,
        "executions": int(executions[-1]) if executions else 0,
        "cov": int(progress[-1][0]) if progress else 0,
        "ft": int(progress[-1][1]) if progress else 0,
        "corpus": len(os.listdir(corpus)),
        "unit": unit_coverage(target, corpus),
        "found": "nothing" if result.returncode == 0 else f"status {result.returncode}: see "
                 f"{os.path.relpath(os.path.join(LONG, target + '.log'), ROOT)}",
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=3600)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--corpus-only", default=LONG)
    parser.add_argument("targets", nargs="*", default=list(UNITS))
    options = parser.parse_args()
    unknown = [t for t in options.targets if t not in UNITS]
    if unknown:
        parser.error("no such target: " + ", ".join(unknown))
    build_coverage()
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        rows = list(pool.map(lambda t: run(t, options.seconds, options.corpus_only),
                             options.targets))
    print(f"{options.seconds} s each, {options.jobs} at a time")
    print("| target | executions | cov | ft | corpus | the unit's own code reached | found |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for r in rows:
        print(f"| {r['target']} | {r['executions']} | {r['cov']} | {r['ft']} | {r['corpus']} | "
              f"{r['unit']} | {r['found']} |")
    return 0 if all(r["found"] in ("nothing", "") for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())

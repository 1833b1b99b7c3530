#!/usr/bin/env python3
"""Counts the program's own instructions a clock pulse for one picture, against the bare clock
floor's, with callgrind: only the instructions of each program's own executable, since the C
library, the kernel and the emulated device do the same work for both.

    own_instructions.py --capture EXE --floor EXE --device LIB [--budget N] [--top N] [--json]

Both run once under valgrind's callgrind through emulator/run_isolated.py, against the emulated
device sending the test card: capture takes one picture, the floor makes as many cycles as the
stream has bits. Instructions are as good as deterministic, so the figures hold on a loaded
machine. Prints each program's own instructions a pulse and the functions of capture's that cost
most, so that a regression says where it is; exits 1 when capture's exceed the floor's by more
than the budget (instructions a pulse).
"""
import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "emulator"))
import device_stream  # noqa: E402

BUDGET = 20.0  # own instructions a pulse above the floor's


def self_costs(path):
    """Instructions by (object, function), each function's own, from a callgrind output file."""
    names = {"ob": {}, "fn": {}}
    costs = collections.Counter()
    current = {"ob": None, "fn": None}
    after_calls = False

    def named(kind, value):
        # "(id) name" defines a compressed name, "(id)" uses one.
        match = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if match is None:
            return value
        if match.group(2) is not None:
            names[kind][match.group(1)] = match.group(2)
        return names[kind][match.group(1)]

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if after_calls:  # the cost line of a call is the callee's, inclusive
                after_calls = False
                continue
            key, _, value = line.partition("=")
            if key in ("ob", "fn"):
                current[key] = named(key, value)
            elif key in ("cob", "cfn"):
                named(key[1:], value)
            elif key == "calls":
                after_calls = True
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                costs[(current["ob"], current["fn"])] += int(line.split()[1])
    return costs


def counted(program, arguments, stream_file, device, work):
    """(pulses, own instructions, own instructions by function) of one run under callgrind."""
    out = os.path.join(work, os.path.basename(program) + ".callgrind")
    report = os.path.join(work, "report")
    env = dict(os.environ, EMULATED_DEVICE_STREAM=stream_file, EMULATED_DEVICE_REPORT=report)
    command = [sys.executable, os.path.join(ROOT, "emulator", "run_isolated.py"), "--device",
               device, "--", "valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
               program] + arguments
    result = subprocess.run(command, cwd=work, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"own_instructions: {os.path.basename(program)} ended with "
                 f"{result.returncode}\n{result.stderr}")
    reports = [f for f in os.listdir(work) if f.startswith("report.")]
    if len(reports) != 1:
        sys.exit(f"own_instructions: {len(reports)} device reports, not one")
    with open(os.path.join(work, reports[0])) as f:
        fields = dict(line.split() for line in f)
    os.unlink(os.path.join(work, reports[0]))
    executable = os.path.realpath(program)
    own = {function: cost for (obj, function), cost in self_costs(out).items()
           if obj is not None and os.path.realpath(obj) == executable}
    return int(fields["pulses"]), sum(own.values()), own


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--capture", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--budget", type=float, default=BUDGET)
    parser.add_argument("--top", type=int, default=8)
    parser.add_argument("--json", action="store_true", help="one JSON line instead of the table")
    args = parser.parse_args()
    args.capture, args.floor, args.device = (os.path.abspath(path)
                                             for path in (args.capture, args.floor, args.device))
    with open(os.path.join(ROOT, "emulator", "test_card.uyvy"), "rb") as f:
        stream = device_stream.clean(f.read())
    with tempfile.TemporaryDirectory() as work:
        stream_file = os.path.join(work, "card.bits")
        with open(stream_file, "w") as f:
            f.write(stream)
        capture_pulses, capture_own, functions = counted(args.capture, [], stream_file,
                                                         args.device, work)
        if not os.path.exists(os.path.join(work, "output.bmp")):
            sys.exit("own_instructions: capture wrote no picture")
        floor_pulses, floor_own, _ = counted(args.floor, [str(len(stream))], stream_file,
                                             args.device, work)
    capture = capture_own / capture_pulses
    floor = floor_own / floor_pulses
    top = sorted(functions.items(), key=lambda item: -item[1])[:args.top]
    if args.json:
        print(json.dumps({"pulses": capture_pulses, "capture": capture, "floor": floor,
                          "capture_own": capture_own, "floor_own": floor_own,
                          "top": [[name, cost] for name, cost in top]}))
    else:
        print(f"One picture, {capture_pulses} clock pulses (the floor: {floor_pulses} cycles); "
              "the program's own instructions, callgrind")
        print(f"  capture {capture_own:>11,} instructions, {capture:6.1f} a pulse")
        print(f"  floor   {floor_own:>11,} instructions, {floor:6.1f} a pulse")
        print(f"  added   {capture - floor:+6.1f} a pulse (budget {args.budget:+.1f})")
        print("capture's own functions that cost most:")
        for name, cost in top:
            print(f"  {cost:>11,}  {cost / capture_pulses:6.2f} a pulse  {name}")
    if capture - floor > args.budget:
        print(f"own_instructions: capture's own work is {capture - floor:.1f} instructions a "
              f"pulse above the floor's, past the budget of {args.budget:.1f}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Times whole runs of capture against the bare clock floor, alternating, in one namespace.

Run inside emulator/run_isolated.py, which provides the port and the emulated device:

    whole_run.py --runs N --cycles C --capture "CMD ..." --floor "CMD ..." [--tmpfs]

Each command is one shell-quoted string; the floor command gets C appended. Two times are taken
of every run: the wall time of the whole process, and the time from its first call on the port
to its exit, as the emulated device reports it; the second leaves out process start-up (Wine's
above all), which both programs share. A second, shorter pass has the device time its calls, so
that the time a program spends between them and after the last one, its own work, can be read
apart from the calls, whose cost swings with the machine's load. With --tmpfs the runs' folder,
where the pictures go, is a tmpfs of the namespace's own. Prints one JSON line of medians.
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, cwd, report, timing=False):
    """Wall seconds, and the device's report of the run."""
    env = dict(os.environ, EMULATED_DEVICE_REPORT=report, EMULATED_DEVICE_TIMING=str(int(timing)))
    started = time.perf_counter()
    status = subprocess.call(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - started
    if status != 0:
        sys.exit(f"whole_run: {command[0]} ended with {status}")
    reports = [f for f in os.listdir(os.path.dirname(report)) if f.startswith("report.")]
    if len(reports) != 1:
        sys.exit(f"whole_run: {len(reports)} device reports from {command[0]}, not one")
    path = os.path.join(os.path.dirname(report), reports[0])
    with open(path) as f:
        fields = dict(line.split() for line in f)
    os.unlink(path)
    return elapsed, {k: int(v) for k, v in fields.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--cycles", type=int, required=True)
    parser.add_argument("--capture", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--tmpfs", action="store_true")
    args = parser.parse_args()
    commands = {"capture": shlex.split(args.capture),
                "floor": shlex.split(args.floor) + [str(args.cycles)]}
    wall = {"capture": [], "floor": []}
    active = {"capture": [], "floor": []}
    own = {"capture": [], "floor": []}
    with tempfile.TemporaryDirectory() as cwd, tempfile.TemporaryDirectory() as reports:
        report = os.path.join(reports, "report")
        if args.tmpfs:  # in run_isolated.py's mount namespace: gone with it
            subprocess.check_call(["mount", "-t", "tmpfs", "tmpfs", cwd])
        for name in commands:
            timed(commands[name], cwd, report)  # warm the caches once
        for _ in range(args.runs):
            for name, command in commands.items():
                seconds, fields = timed(command, cwd, report)
                wall[name].append(seconds)
                active[name].append(fields["active_ns"] * 1e-9)
        for _ in range(max(5, args.runs // 3)):
            for name, command in commands.items():
                _, fields = timed(command, cwd, report, timing=True)
                own[name].append((fields["between_calls_ns"] + fields["after_calls_ns"]) * 1e-9)
        if args.tmpfs:
            subprocess.check_call(["umount", cwd])
    result = {"runs": args.runs}
    for name in commands:
        result[name] = statistics.median(wall[name])
        result[name + "_active"] = statistics.median(active[name])
        result[name + "_own"] = statistics.median(own[name])
    result["ratio"] = result["capture"] / result["floor"]
    result["active_ratio"] = result["capture_active"] / result["floor_active"]
    # What capture adds to a run, as a share of the floor's.
    result["added_share"] = (result["capture_own"] - result["floor_own"]) / result["floor_active"]
    print(json.dumps(result))


if __name__ == "__main__":
    main()

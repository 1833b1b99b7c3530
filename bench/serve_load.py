#!/usr/bin/env python3
"""The cost of --serve under load to a series: the same series with and without it, alternating,
in one run, against the emulated device (isolated, as every run of capture is here).

    python3 bench/serve_load.py [--runs N] [--frames F] [--capture BIN]

With --serve, 32 clients read /stream (8 of them never read a byte) and 200 connections are
opened and left idle while the series runs. Prints one JSON line: the medians of both, and their
ratio, which should stay within 1.05. Absolute times depend on the machine; compare the ratio.
"""
import argparse
import json
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "linux")
sys.path.insert(0, os.path.join(ROOT, "emulator"))
sys.path.insert(0, os.path.join(ROOT, "tests", "picture"))
import device_stream  # noqa: E402
from png_decoded import random_frame  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def load(port, stop):
    """The clients, until `stop` is set: each reading one drained as it comes."""
    sockets, readers = [], []
    end = time.monotonic() + 30
    while time.monotonic() < end and not stop.is_set():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.01)
    for k in range(32):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        if k >= 24:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(b"GET /stream HTTP/1.1\r\nHost: camera\r\n\r\n")
        sockets.append(s)
        if k < 24:
            readers.append(s)
    for _ in range(200):
        try:
            sockets.append(socket.create_connection(("127.0.0.1", port), timeout=2))
        except OSError:
            pass
    while not stop.is_set() and readers:
        ready, _, _ = select.select(readers, [], [], 0.05)
        for s in ready:
            try:
                if not s.recv(262144):
                    readers.remove(s)
            except OSError:
                readers.remove(s)
    for s in sockets:
        s.close()


def timed(command, env, port=None):
    with tempfile.TemporaryDirectory() as cwd:
        stop = threading.Event()
        clients = threading.Thread(target=load, args=(port, stop)) if port else None
        started = time.perf_counter()
        process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        if clients:
            clients.start()
        status = process.wait()
        elapsed = time.perf_counter() - started
        stop.set()
        if clients:
            clients.join()
        if status != 0:
            sys.exit(f"serve_load: {command} ended with {status}")
        return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--frames", type=int, default=30)
    parser.add_argument("--capture", default=os.path.join(BUILD, "capture"))
    parser.add_argument("--no-load", action="store_true", help="--serve with no client")
    args = parser.parse_args()
    device = os.path.join(os.path.dirname(os.path.abspath(args.capture)), "libemulated_device.so")
    runner = [sys.executable, os.path.join(ROOT, "emulator", "run_isolated.py"), "--device",
              device, "--"]
    with tempfile.TemporaryDirectory() as state:
        stream = os.path.join(state, "stream.bits")
        with open(stream, "w") as f:
            f.write(device_stream.clean(random_frame(51)))
        env = dict(os.environ, EMULATED_DEVICE_STREAM=stream, EMULATED_DEVICE_FRAMES="0")
        plain, served = [], []
        for _ in range(args.runs):
            plain.append(timed(runner + [args.capture, "--frames", str(args.frames), "-o",
                                         "s.bmp"], env))
            port = free_port()
            served.append(timed(runner + [args.capture, "--frames", str(args.frames), "-o",
                                          "s.bmp", "--serve", str(port)], env,
                                None if args.no_load else port))
    result = {"frames": args.frames, "runs": args.runs,
              "plain_s": round(statistics.median(plain), 4),
              "served_under_load_s": round(statistics.median(served), 4)}
    result["ratio"] = round(result["served_under_load_s"] / result["plain_s"], 4)
    print(json.dumps(result))


if __name__ == "__main__":
    main()

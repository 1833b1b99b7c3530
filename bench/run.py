#!/usr/bin/env python3
"""Measures capture against the bare clock floor, and the program's own work, and prints the
tables that docs/benchmarks.md shows.

    python3 bench/run.py [--runs N] [--no-wine] [--no-guest]

Builds what it needs (installing missing Debian packages), then:
- whole runs of capture and of the floor program, alternating, N times each, against the
  emulated device: the Linux build, and the Windows build under Wine;
- the micro benchmarks: the protocol per bit over a port that costs nothing, the conversion of
  a frame, the picture stage (conversion and file);
- memory: peak resident memory and heap use of one run of each program;
- the program's own instructions a clock pulse against the floor's, counted by callgrind
  (bench/own_instructions.py);
- inside a QEMU guest, through the kernel's own drivers: capture against the floor on the 16550A,
  alternating pairs timed by the guest's clock, and capture's time over the FTDI adapter;
- on the emulated FT232R: a picture's time and USB transfers on the fast path and on the
  kernel's, with the model answering at once and 1 ms after each request.
Absolute times depend on the machine; compare the ratios.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "linux")
WINDOWS = os.path.join(ROOT, "build", "windows")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"  # wine64's; /usr/bin/wineserver comes only with wine
DEVICE = os.path.join(BUILD, "libemulated_device.so")
GUEST = os.path.join(BUILD, "guest")
RUNNER = [sys.executable, os.path.join(ROOT, "emulator", "run_isolated.py"), "--device", DEVICE, "--"]
WHOLE_RUN = [sys.executable, os.path.join(ROOT, "bench", "whole_run.py")]
SERIES_FRAMES = 5
sys.path.insert(0, os.path.join(ROOT, "emulator"))
import device_stream  # noqa: E402


def sh(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def build(wine, guest):
    packages = ["cmake", "make", "g++", "libbenchmark-dev", "valgrind", "python3", "util-linux",
                "mount"]
    if wine:
        packages += ["g++-mingw-w64-x86-64", "wine64"]
    if guest:
        packages += ["qemu-system-x86", "busybox-static", "cpio", "pkg-config",
                     "libusbredirparser-dev", "libftdi1-dev", "libusb-1.0-0-dev"]
    sh([os.path.join(ROOT, "scripts", "install-deps")] + packages)
    quiet = {"stdout": subprocess.DEVNULL, "cwd": ROOT}
    sh(["cmake", "--preset", "linux"], **quiet)
    targets = ["capture", "floor", "emulated_device", "micro_benchmarks", "elapsed"]
    sh(["cmake", "--build", "--preset", "linux", "--target"] + targets +
       (["emulated_ftdi"] if guest else []), **quiet)
    if guest:
        sh([sys.executable, os.path.join(ROOT, "emulator", "guest", "build_guest.py"),
            "--out", GUEST] + [os.path.join(BUILD, p) for p in ("capture", "floor", "elapsed")],
           **quiet)
    if wine:
        sh(["cmake", "--preset", "windows"], **quiet)
        sh(["cmake", "--build", "--preset", "windows"], **quiet)


def drain(terminal):
    while True:
        try:
            if not os.read(terminal, 4096):
                return
        except OSError:  # EIO: nothing holds the other end any more
            return


def whole_runs(env, capture, floor, cycles, runs, wrap=None, terminal=False, tmpfs=False):
    """With `terminal`, the runs' standard error is a pty, read as a terminal would be, so that
    capture keeps its status line up to date; with `tmpfs`, the pictures go to a tmpfs."""
    command = WHOLE_RUN + ["--runs", str(runs), "--cycles", str(cycles),
                           "--capture", capture, "--floor", floor] + (["--tmpfs"] if tmpfs else [])
    if wrap:
        command = wrap(command)
    errors = None
    if terminal:
        reader, errors = os.openpty()
        threading.Thread(target=drain, args=(reader,), daemon=True).start()
    try:
        out = sh(RUNNER + command, env=env, stdout=subprocess.PIPE, stderr=errors,
                 text=True).stdout
    finally:
        if terminal:
            os.close(errors)
    return json.loads(out.strip().splitlines()[-1])


def wine_runs(env, cycles, runs, terminal=False):
    env = dict(env, WINEPREFIX=os.path.join(ROOT, "build", "wineprefix"), WINEDEBUG="-all")

    def end_server():
        subprocess.call([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.call([WINESERVER, "-w"], env=env, stderr=subprocess.DEVNULL)

    end_server()
    try:
        if not os.path.isdir(env["WINEPREFIX"]):
            sh(RUNNER + [WINE, "wineboot", "--init"], env=env, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
            end_server()
        # One persistent wineserver for all the runs, in their namespace, ended after them.
        script = f'{WINESERVER} -p; "$@"; s=$?; {WINESERVER} -k; exit $s'
        wrap = lambda command: ["sh", "-c", script, "sh"] + command
        return whole_runs(env, f"{WINE} {os.path.join(WINDOWS, 'capture.exe')}",
                          f"{WINE} {os.path.join(WINDOWS, 'floor.exe')}", cycles, runs, wrap,
                          terminal)
    finally:
        end_server()


def micro():
    out = sh([os.path.join(BUILD, "micro_benchmarks"), "--benchmark_format=json",
              "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
             stdout=subprocess.PIPE, text=True).stdout
    medians = {b["run_name"]: b for b in json.loads(out)["benchmarks"]
               if b.get("aggregate_name") == "median"}
    per_bit = medians["capture_frame_per_bit"]
    return {
        "ns_per_bit": 1e9 / per_bit["items_per_second"],
        "ns_per_bit_progress":
            1e9 / medians["capture_frame_per_bit_with_progress"]["items_per_second"],
        "convert_us": medians["convert_pixel_frame"]["real_time"],
        "write_us": medians["write_bitmap_picture"]["real_time"],
    }


def memory(env, cycles):
    result = {}
    with tempfile.TemporaryDirectory() as scratch:
        for name, command in (("capture", [os.path.join(BUILD, "capture")]),
                              ("floor", [os.path.join(BUILD, "floor"), str(cycles)])):
            report = os.path.join(scratch, name)
            run_env = dict(env, EMULATED_DEVICE_REPORT=report)
            sh(RUNNER + command, env=run_env, cwd=scratch)
            reports = [f for f in os.listdir(scratch) if f.startswith(name + ".")]
            with open(os.path.join(scratch, reports[0])) as f:
                fields = dict(line.split() for line in f)
            run_env.pop("EMULATED_DEVICE_REPORT")
            check = sh(RUNNER + ["valgrind", "--error-exitcode=9"] + command, env=run_env,
                       cwd=scratch, stderr=subprocess.PIPE, text=True).stderr
            heap = re.search(r"total heap usage: ([\d,]+) allocs, ([\d,]+) frees, ([\d,]+) bytes",
                             check)
            result[name] = {"peak_kib": int(fields["peak_resident_kib"]),
                            "allocs": int(heap.group(1).replace(",", "")),
                            "bytes": int(heap.group(3).replace(",", ""))}
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--no-wine", action="store_true")
    parser.add_argument("--no-guest", action="store_true")
    args = parser.parse_args()
    wine = not args.no_wine
    build(wine, not args.no_guest)
    guest = None
    if not args.no_guest:
        out = sh([sys.executable, os.path.join(ROOT, "bench", "guest_runs.py"), "--guest", GUEST,
                  "--device", DEVICE], stdout=subprocess.PIPE, text=True).stdout
        guest = json.loads(out.strip().splitlines()[-1])
        out = sh([sys.executable, os.path.join(ROOT, "bench", "ft232r_runs.py"), "--guest", GUEST,
                  "--device", DEVICE, "--ft232r", os.path.join(BUILD, "emulated_ftdi"),
                  "--series", "4"],
                 stdout=subprocess.PIPE, text=True).stdout
        ft232r = json.loads(out.strip().splitlines()[-1])
    with open(os.path.join(ROOT, "emulator", "test_card.uyvy"), "rb") as f:
        stream = device_stream.clean(f.read())
    with tempfile.NamedTemporaryFile("w", suffix=".bits", delete=False) as f:
        f.write(stream)
        stream_file = f.name
    try:
        env = dict(os.environ, EMULATED_DEVICE_STREAM=stream_file)
        native = whole_runs(env, os.path.join(BUILD, "capture"), os.path.join(BUILD, "floor"),
                            len(stream), args.runs)
        # Standard error a terminal: capture keeps its status line up to date.
        native_tty = whole_runs(env, os.path.join(BUILD, "capture"), os.path.join(BUILD, "floor"),
                                len(stream), args.runs, terminal=True)
        # A series: N pictures from a device that sends frame after frame, against the floor's
        # cycles for all of them.
        series_env = dict(env, EMULATED_DEVICE_FRAMES="0")
        period = device_stream.START_BITS + 8 * 13824
        series = whole_runs(series_env, f"{os.path.join(BUILD, 'capture')} --frames {SERIES_FRAMES} "
                            "-o s#.bmp", os.path.join(BUILD, "floor"),
                            len(stream) + (SERIES_FRAMES - 1) * period, args.runs, tmpfs=True)
        windows = wine_runs(env, len(stream), args.runs) if wine else None
        windows_tty = wine_runs(env, len(stream), args.runs, terminal=True) if wine else None
        own = micro()
        counted = json.loads(sh([sys.executable, os.path.join(ROOT, "bench", "own_instructions.py"),
                                 "--capture", os.path.join(BUILD, "capture"),
                                 "--floor", os.path.join(BUILD, "floor"), "--device", DEVICE,
                                 "--json"], stdout=subprocess.PIPE, text=True).stdout)
        heap = memory(env, len(stream))
    finally:
        os.unlink(stream_file)

    print(f"Whole runs: {len(stream)} clock pulses, {args.runs} runs of each program, "
          "alternating; medians.")
    print()
    print("| build | capture | floor | ratio (goal ≤ 1.02) | port to exit, ratio "
          "| capture's own work | floor's own work | added |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    rows = [("Linux", native), ("Linux, status line on a terminal", native_tty),
            (f"Linux, {SERIES_FRAMES} pictures in one run (--frames), to a tmpfs", series)]
    if windows:
        rows += [("Windows, under Wine", windows),
                 ("Windows, under Wine, status line on a terminal", windows_tty)]
    for name, r in rows:
        print(f"| {name} | {r['capture'] * 1e3:.1f} ms | {r['floor'] * 1e3:.1f} ms | "
              f"{r['ratio']:.3f} | {r['active_ratio']:.3f} | {r['capture_own'] * 1e3:.1f} ms | "
              f"{r['floor_own'] * 1e3:.1f} ms | {r['added_share'] * 100:+.1f} % |")
    if guest:
        print()
        print(f"Inside a QEMU guest (TCG), through the kernel's own drivers, by the guest's clock: "
              f"{guest['pulses']} clock pulses, {guest['pairs']} pairs after a warm-up, "
              "alternating; medians.")
        print()
        print("| port in the guest | capture | floor | ratio (goal ≤ 1.02) | one platform call |")
        print("| --- | --- | --- | --- | --- |")
        print(f"| 16550A UART, 8250 driver | {guest['capture']:.2f} s | {guest['floor']:.2f} s | "
              f"{guest['ratio']:.3f} | {guest['call_us']:.1f} µs |")
        print(f"| 16550A UART, instructions counted (1 ns each) | "
              f"{guest['counted_capture'] * 1e3:.1f} ms | {guest['counted_floor'] * 1e3:.1f} ms | "
              f"{guest['counted_ratio']:.3f} | "
              f"{guest['counted_call'] * 1e9:.0f} guest instructions |")
        print(f"| FTDI FT232 over USB (xhci, ftdi_sio) | {guest['usb_capture']:.1f} s a picture "
              f"(median of {guest['usb_runs']}) | | | "
              f"{guest['usb_call_us']:.0f} µs |")
        low, high = min(guest["pair_ratios"]), max(guest["pair_ratios"])
        print()
        print(f"Single pairs on the UART ranged from {low:.3f} to {high:.3f}.")
        print()
        print(f"Through the emulated FT232R over usbredir, by the guest's clock, "
              f"{ft232r['pulses']} pulses a picture; medians; the model answers each transfer "
              "at once, or 1 ms after its request.")
        print()
        print("| path | a picture, no delay | a picture, 1 ms a transfer "
              "| USB transfers a picture | of them control |")
        print("| --- | --- | --- | --- | --- |")
        for name, label in (("bitbang", "fast path: synchronous bit-bang"),
                            ("kernel", "kernel's path: ftdi_sio")):
            quick, slow = ft232r[f"{name}_0us"], ft232r[f"{name}_1000us"]
            print(f"| {label} | {quick['seconds']:.2f} s | {slow['seconds']:.2f} s | "
                  f"{slow['transfers']:.0f} | {slow['control']:.0f} |")
        ratio = ft232r["kernel_1000us"]["transfers"] / ft232r["bitbang_1000us"]["transfers"]
        print()
        print(f"The fast path makes {ratio:.0f} times fewer USB transfers than the kernel's path "
              "(goal: at least 100 times fewer).")
        quick, slow = ft232r["series_0us"], ft232r["series_1000us"]
        print()
        print(f"A series of {slow['frames']} pictures on the fast path: each picture after the "
              f"first {quick['after_first']:.2f} s with no delay, {slow['after_first']:.2f} s at "
              f"1 ms a transfer: {slow['after_first'] / ft232r['bitbang_0us']['seconds']:.2f} "
              "times the single picture with no delay (goal ≤ 1.10).")
    print()
    print(f"The program's own instructions a clock pulse, one picture ({counted['pulses']} pulses), "
          "callgrind (bench/own_instructions.py):")
    print()
    print("| build | own instructions a pulse |")
    print("| --- | --- |")
    print(f"| the bare clock floor | {counted['floor']:.1f} |")
    print(f"| capture (goal ≤ the floor's + 20) | {counted['capture']:.1f} |")
    print()
    print("| capture's own function | instructions a pulse |")
    print("| --- | --- |")
    for name, cost in counted["top"][:5]:
        print(f"| `{name.split('(')[0]}` | {cost / counted['pulses']:.2f} |")
    print()
    print("| own work (no port) | median |")
    print("| --- | --- |")
    print(f"| capture_frame, per bit (goal ≤ 5 ns) | {own['ns_per_bit']:.2f} ns |")
    print(f"| capture_frame, per bit, reporting progress (goal ≤ 5 ns) | "
          f"{own['ns_per_bit_progress']:.2f} ns |")
    print(f"| convert_pixel, one frame of 6912 pixels | {own['convert_us']:.0f} µs |")
    print(f"| write_bitmap, one picture (goal < 1 ms) | {own['write_us']:.0f} µs |")
    print()
    print("| one Linux run | peak resident | heap allocations | heap bytes |")
    print("| --- | --- | --- | --- |")
    for name in ("capture", "floor"):
        m = heap[name]
        print(f"| {name} | {m['peak_kib']} KiB | {m['allocs']} | {m['bytes']} |")
    c, f = heap["capture"], heap["floor"]
    print()
    print(f"capture allocates {c['allocs'] - f['allocs']} blocks ({c['bytes'] - f['bytes']} bytes) "
          "more than the floor, both with the emulated device in the process.")


if __name__ == "__main__":
    main()

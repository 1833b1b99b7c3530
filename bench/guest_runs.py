#!/usr/bin/env python3
"""Times capture against the bare clock floor inside the QEMU guest, through the kernel's own
drivers, by the guest's clock (CLOCK_MONOTONIC, around each run), so that the boot is left out.

    guest_runs.py --guest DIR --device LIB [--pairs N] [--usb-runs N] [--counted-only]

On the 16550A: one warm-up pair, then N pairs, capture then floor, alternating; the floor makes
as many pulses as capture needs. The same again with QEMU counting instructions (-icount
shift=0): the guest's clock then advances 1 ns for each guest instruction and not at all for the
host's side of a call, so that it measures, without the host's noise, the work the guest does,
the program's own and the kernel driver's. Over the FTDI adapter: N captures. Prints one JSON
line of medians and the cost of one platform call on each path (a run over its calls). With
--counted-only, only the pairs with instructions counted (goal: capture ≤ 1.01 × the floor).
"""
import argparse
import json
import os
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "emulator"))
sys.path.insert(0, os.path.join(ROOT, "emulator", "guest"))
import device_stream  # noqa: E402
import run_guest  # noqa: E402

# Each run leaves "@@ <name> elapsed_ns N status S".
PAIRS = """
for i in $(seq 0 {pairs}); do
    elapsed capture 2> /tmp/t; result capture $(grep ^elapsed_ns /tmp/t)
    elapsed floor {cycles} 2> /tmp/t; result floor $(grep ^elapsed_ns /tmp/t)
done
"""
USB_RUNS = """
load_usb_serial && port_at_ttyS0 /dev/ttyUSB0
for i in $(seq {runs}); do
    elapsed capture 2> /tmp/t; result capture $(grep ^elapsed_ns /tmp/t)
done
"""


def timings(run, name):
    seconds = []
    for value in run.values(name):
        fields = value.split()
        if fields[3] != "0":
            sys.exit(f"guest_runs: {name} ended with {fields[3]}")
        seconds.append(int(fields[1]) * 1e-9)
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--guest", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--usb-runs", type=int, default=3)
    parser.add_argument("--counted-only", action="store_true")
    args = parser.parse_args()
    with open(os.path.join(ROOT, "emulator", "test_card.uyvy"), "rb") as f:
        # The kernel's edge at open takes the first idle bit; the program's pulses, the rest.
        stream = device_stream.clean(f.read(), idle=1)
    cycles = len(stream) - 1
    # Three a pulse of the program's, and the one that lowers RTS after opening.
    calls = 3 * cycles + 1

    def pairs(qemu_args=()):
        run = run_guest.boot(args.guest, args.device,
                             PAIRS.format(pairs=args.pairs, cycles=cycles), stream=stream,
                             timeout=1800, qemu_args=qemu_args)
        capture, floor = timings(run, "capture")[1:], timings(run, "floor")[1:]  # after warm-up
        if len(capture) != args.pairs or len(floor) != args.pairs:
            sys.exit(f"guest_runs: the guest ran {len(capture)} pairs of {args.pairs}")
        return capture, floor

    counted_capture, counted_floor = pairs(["-icount", "shift=0,sleep=off"])
    if args.counted_only:
        print(json.dumps({
            "pairs": args.pairs,
            "pulses": cycles + 1,
            "counted_capture": statistics.median(counted_capture),
            "counted_floor": statistics.median(counted_floor),
            "counted_ratio": statistics.median(counted_capture) / statistics.median(counted_floor),
            "counted_call": statistics.median(counted_floor) / calls,
        }))
        return
    capture, floor = pairs()
    usb = run_guest.boot(args.guest, args.device, USB_RUNS.format(runs=args.usb_runs), usb=True,
                         stream=stream, timeout=900)
    usb_capture = timings(usb, "capture")
    result = {
        "pairs": args.pairs,
        "pulses": cycles + 1,
        "capture": statistics.median(capture),
        "floor": statistics.median(floor),
        "ratio": statistics.median(capture) / statistics.median(floor),
        "pair_ratios": [c / f for c, f in zip(capture, floor)],
        "call_us": statistics.median(floor) / calls * 1e6,
        "counted_capture": statistics.median(counted_capture),
        "counted_floor": statistics.median(counted_floor),
        "counted_ratio": statistics.median(counted_capture) / statistics.median(counted_floor),
        "usb_runs": len(usb_capture),
        "usb_capture": statistics.median(usb_capture),
        "usb_call_us": statistics.median(usb_capture) / calls * 1e6,
        "counted_call": statistics.median(counted_floor) / calls,
    }
    print(json.dumps(result))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Times a picture through the emulated FT232R in the QEMU guest, on both paths: the fast path
through its synchronous bit-bang mode, and the kernel's ftdi_sio (CAPTURE_USB_BITBANG=off); with
the model answering every transfer at once, and a millisecond after its request, as a full-speed
adapter's round trip. Each picture is timed by the guest's clock; the model counts its USB
transfers.

    ft232r_runs.py --guest DIR --device LIB --ft232r PROGRAM [--runs N] [--no-slow-kernel]
                   [--series N]

--no-slow-kernel leaves out the kernel's path at 1 ms, which takes several minutes a picture.
--series N also times runs of N pictures on the fast path (--frames N, the model sending frame
after frame), at both delays: a picture after the first costs (series - single) / (N - 1).
Prints one JSON line: for each path and delay, the median seconds a picture and the transfers
a picture.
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

RUNS = """
load_usb_serial && port_at_ttyS0 /dev/ttyUSB0
{setting}
for i in $(seq {runs}); do
    elapsed capture {options} 2> /tmp/t; result capture $(grep ^elapsed_ns /tmp/t)
done
"""


def pictures(args, stream, fast, delay_us, runs, frames=1):
    setting = "" if fast else "export CAPTURE_USB_BITBANG=off"
    options = f"--frames {frames} -o 's#.bmp'" if frames != 1 else ""
    run = run_guest.boot(args.guest, args.device,
                         RUNS.format(setting=setting, runs=runs, options=options),
                         stream=stream, timeout=3600,
                         ft232r={"program": args.ft232r, "delay_us": delay_us,
                                 "frames": 0 if frames != 1 else 1})
    seconds = []
    for value in run.values("capture"):
        fields = value.split()
        if fields[3] != "0":
            sys.exit(f"ft232r_runs: a capture ended with {fields[3]}")
        seconds.append(int(fields[1]) * 1e-9)
    if len(seconds) != runs:
        sys.exit(f"ft232r_runs: {len(seconds)} pictures of {runs}")
    report = run.report()
    transfers = (report["control_transfers"] + report["bulk_out_transfers"] +
                 report["bulk_in_transfers"])
    return {"seconds": statistics.median(seconds), "runs": runs,
            "transfers": transfers / runs, "control": report["control_transfers"] / runs,
            "bulk": (report["bulk_out_transfers"] + report["bulk_in_transfers"]) / runs}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--guest", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--ft232r", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--no-slow-kernel", action="store_true")
    parser.add_argument("--only-bitbang", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--series", type=int, default=0)
    args = parser.parse_args()
    with open(os.path.join(ROOT, "emulator", "test_card.uyvy"), "rb") as f:
        stream = device_stream.clean(f.read(), idle=64)
    result = {"pulses": len(stream)}
    for fast, name in ((True, "bitbang"),) + (((False, "kernel"),) if not args.only_bitbang else ()):
        for delay_us in (0, 1000):
            if not fast and delay_us and args.no_slow_kernel:
                continue
            runs = args.runs if fast or not delay_us else 1
            result[f"{name}_{delay_us}us"] = pictures(args, stream, fast, delay_us, runs)
    if args.series > 1:
        for delay_us in (0, 1000):
            if f"bitbang_{delay_us}us" not in result:
                result[f"bitbang_{delay_us}us"] = pictures(args, stream, True, delay_us, args.runs)
            series = pictures(args, stream, True, delay_us, args.runs, frames=args.series)
            single = result[f"bitbang_{delay_us}us"]["seconds"]
            series["frames"] = args.series
            series["after_first"] = (series["seconds"] - single) / (args.series - 1)
            result[f"series_{delay_us}us"] = series
    print(json.dumps(result))


if __name__ == "__main__":
    main()

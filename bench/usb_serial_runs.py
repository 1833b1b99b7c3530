#!/usr/bin/env python3
"""Times pictures through the emulated USB serial adapters in the QEMU guest, at full speed: the
CH340 on its live path and through ch341 (CAPTURE_USB_BITBANG=off), the PL2303 (HXD and HXN) on
its live path, the CP2102 through cp210x, and the PL2303 (CAPTURE_USB_BITBANG=off) and the
CDC-ACM adapter through their drivers' copies of the line reports; with the model answering every
transfer at once, and a millisecond after its request. The device holds its
bit on DSR (CDC-ACM has no CTS). Each picture is timed by the guest's clock and checked against
the oracle's; the model counts transfers, line reports and pulses.

    usb_serial_runs.py --guest DIR --device LIB --adapter PROGRAM --expected-bitmap PROGRAM
        [--runs N] [--only NAME ...] [--delays-us 0,1000] [--noise-bits N]

The device's stream starts --noise-bits bits of noise ahead of the start pattern (20,000 unless
set; 0 starts it at the pattern), as a device already streaming would be met: through the
drivers' copies the program learns its bound from the reports of those bits.

Prints one JSON line per adapter and delay as it goes: the median seconds of the pictures that
ended with status 0, how many runs were exact, ended with the failure message or otherwise, and a
picture's pulses, control transfers, interrupt reports and bits that waited out the bound (pulses
without a line report: a device that holds its bit changes the lines only when the bit changes).
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "emulator"))
sys.path.insert(0, os.path.join(ROOT, "emulator", "guest"))
import device_stream  # noqa: E402
import run_guest  # noqa: E402

RUNS = """
load_usb_serial {tty} && port_at_ttyS0 {tty}
{setting}
for i in $(seq {runs}); do
    rm -f output.bmp
    elapsed capture > /tmp/out 2> /tmp/t
    result capture "$(grep ^elapsed_ns /tmp/t) picture $(digest output.bmp 2>/dev/null)"
done
"""

# name, chip, kernel path setting, tty
ADAPTERS = [
    ("ch340_live", "ch340", "", "/dev/ttyUSB0"),
    ("ch340_ch341", "ch340", "export CAPTURE_USB_BITBANG=off", "/dev/ttyUSB0"),
    ("cp2102_cp210x", "cp2102", "", "/dev/ttyUSB0"),
    ("pl2303_live", "pl2303", "", "/dev/ttyUSB0"),
    ("pl2303hxn_live", "pl2303hxn", "", "/dev/ttyUSB0"),
    ("pl2303_pl2303", "pl2303", "export CAPTURE_USB_BITBANG=off", "/dev/ttyUSB0"),
    ("cdc_acm", "cdc-acm", "", "/dev/ttyACM0"),
]


def expected_digest(oracle, frame):
    with tempfile.TemporaryDirectory() as scratch:
        frame_file = os.path.join(scratch, "frame.uyvy")
        with open(frame_file, "wb") as f:
            f.write(frame)
        out = os.path.join(scratch, "expected.bmp")
        subprocess.check_call([oracle, frame_file, out])
        with open(out, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()


def pictures(args, stream, expected, chip, setting, tty, delay_us):
    scenario = RUNS.format(tty=tty, setting=setting, runs=args.runs)
    run = run_guest.boot(args.guest, args.device, scenario, stream=stream, timeout=6 * 3600,
                         adapter={"program": args.adapter, "chip": chip, "lines": "dsr",
                                  "delay_us": delay_us})
    seconds, exact, failed, other = [], 0, 0, 0
    for value in run.values("capture"):
        fields = value.split()
        status = fields[3]
        picture = fields[5] if len(fields) > 5 else ""
        if status == "0":
            seconds.append(int(fields[1]) * 1e-9)
            if picture == expected:
                exact += 1
            else:
                other += 1  # status 0 with a picture that differs: the fault this must never show
        elif status == "255":
            failed += 1
        else:
            other += 1
    report = run.report()
    runs = max(1, len(run.values("capture")))
    pulses = report["pulses"] / runs
    reports = report.get("line_reports", 0) / runs
    return {"runs": runs, "exact": exact, "failed": failed, "other": other,
            "seconds": statistics.median(seconds) if seconds else None,
            "pulses": pulses, "control": report["control_transfers"] / runs,
            "interrupt_reports": report.get("interrupt_in_reports", 0) / runs,
            "line_reports": reports, "bits_waiting_out_the_bound": pulses - reports}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--guest", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--adapter", required=True, help="emulated_usb_serial")
    parser.add_argument("--expected-bitmap", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", nargs="*", default=None)
    parser.add_argument("--delays-us", default="0,1000")
    parser.add_argument("--noise-bits", type=int, default=20000)
    args = parser.parse_args()
    with open(os.path.join(ROOT, "emulator", "test_card.uyvy"), "rb") as f:
        frame = f.read()
    stream = device_stream.clean(frame, noise_bits=args.noise_bits, seed=7, idle=64)
    expected = expected_digest(args.expected_bitmap, frame)
    for name, chip, setting, tty in ADAPTERS:
        if args.only and name not in args.only:
            continue
        for delay_us in (int(d) for d in args.delays_us.split(",")):
            result = pictures(args, stream, expected, chip, setting, tty, delay_us)
            print(json.dumps({"adapter": name, "delay_us": delay_us, **result}), flush=True)


if __name__ == "__main__":
    main()

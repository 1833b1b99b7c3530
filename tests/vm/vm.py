#!/usr/bin/env python3
"""The Linux build through the kernel's own serial drivers: in a QEMU guest running Debian's
kernel, the unmodified program opens /dev/ttyS0 on the 8250 driver's emulated 16550A UART, or on
an FTDI FT232 adapter through xhci, usbserial and ftdi_sio, while the emulated device, preloaded
into QEMU, plays the capture device on the host side.

    vm.py --guest DIR --device LIB --expected-bitmap TOOL [--ft232r PROGRAM] [unittest arguments]

--ft232r names the emulated FT232R, which serves the guest a USB adapter over usbredir with the
device behind it.

The pictures a run must leave are worked out by the MPFR oracle (expected_bitmap), never taken
from a run.
"""
import argparse
import hashlib
import os
import random
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "emulator"))
sys.path.insert(0, os.path.join(ROOT, "emulator", "guest"))
import device_stream as ds  # noqa: E402
import run_guest  # noqa: E402

OPEN_FAILED = "COMポートのオープンに失敗しました\n".encode()
PORT_LOST = "COMポートとの通信に失敗しました\n".encode()
FRAME_BYTES = 13824
START_BITS = 100 + 65 + 16
IDLE = 64
OPTIONS = None

# One capture in /work over an earlier picture: its status, what it printed (in hex), its time
# by the guest's clock, and what it left.
CAPTURE = """
old=$(put_old_picture)
result old "$old"
elapsed capture > /tmp/out 2> /tmp/time
result status $?
result out "$(od -An -tx1 /tmp/out | tr -d ' \\n')"
result time "$(cat /tmp/time)"
result picture "$(digest output.bmp)"
result listing "$(listing)"
"""
USB = "load_usb_serial && port_at_ttyS0 /dev/ttyUSB0\n"


def random_frame(seed):
    return random.Random(seed).randbytes(FRAME_BYTES)


class Drivers(unittest.TestCase):
    def boot(self, scenario, **kwargs):
        return run_guest.boot(OPTIONS.guest, OPTIONS.device, scenario, **kwargs)

    def expected_digest(self, frame):
        with tempfile.TemporaryDirectory() as scratch:
            frame_file = os.path.join(scratch, "frame.uyvy")
            with open(frame_file, "wb") as f:
                f.write(frame)
            out = os.path.join(scratch, "expected.bmp")
            subprocess.check_call([OPTIONS.expected_bitmap, frame_file, out])
            with open(out, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest()

    def assert_kept_old_picture(self, run, said):
        self.assertEqual(run.value("status"), "255")
        self.assertEqual(bytes.fromhex(run.value("out")), said)
        self.assertEqual(run.value("picture"), run.value("old"), "the old picture is kept")
        self.assertEqual(run.value("listing"), "output.bmp")

    def assert_captured(self, run, frame, bits):
        self.assertEqual(run.value("status"), "0", run.console[-2000:])
        self.assertEqual(run.value("out"), "")
        self.assertEqual(run.value("picture"), self.expected_digest(frame),
                         "picture differs from the oracle's")
        self.assertEqual(run.value("listing"), "output.bmp")
        # What the program left on the lines. Every rising edge of RTS is a pulse: the first is
        # the kernel's, at open, which takes the first idle bit; the program's take the rest.
        report = run.report()
        self.assertEqual(report["pulses"], len(bits), "clock pulses")
        self.assertEqual(report["rts_at_exit"], 0)
        self.assertEqual(report["dtr_changes_mid_run"], 0, "DTR is the program's to leave alone")
        # Each of the program's pulses was sampled while RTS was high; the kernel's may not be.
        self.assertIn(report["unsampled_pulses"], (0, 1))
        if report["unsampled_pulses"]:
            self.assertEqual(report["first_unsampled_pulse"], 1)

    def test_uart_data_on_each_status_line(self):
        for number, lines in enumerate(["cts", "dsr", "ri", "dcd"]):
            with self.subTest(lines=lines):
                frame = random_frame(number)
                bits = ds.clean(frame, noise_bits=300, seed=number, idle=IDLE)
                run = self.boot(CAPTURE, stream=bits, settings={"EMULATED_DEVICE_LINES": lines})
                self.assert_captured(run, frame, bits)

    def test_usb_ftdi_adapter(self):
        with open(os.path.join(ROOT, "emulator", "test_card.uyvy"), "rb") as f:
            card = f.read()
        bits = ds.clean(card, noise_bits=300, idle=IDLE)
        run = self.boot(USB + CAPTURE, usb=True, stream=bits)
        self.assert_captured(run, card, bits)

    def test_emulated_ft232r_through_ftdi_sio(self):
        if not OPTIONS.ft232r:
            self.skipTest("no emulated FT232R (--ft232r)")
        frame = random_frame(20)
        bits = ds.clean(frame, noise_bits=300, idle=IDLE)
        # The data moves from CTS to DSR, RI and DCD and back with every bit.
        run = self.boot(USB + CAPTURE, stream=bits,
                        ft232r={"program": OPTIONS.ft232r, "lines": "rotate"})
        self.assertEqual(run.value("status"), "0", run.console[-2000:])
        self.assertEqual(run.value("out"), "")
        self.assertEqual(run.value("picture"), self.expected_digest(frame),
                         "picture differs from the oracle's")
        report = run.report()
        self.assertEqual(report["pulses"], len(bits), "clock pulses")
        self.assertEqual(report["rts_at_exit"], 0)
        self.assertEqual(report["dtr_changes"], 2, "DTR raised at open and dropped at close only")
        self.assertIn(report["unsampled_pulses"], (0, 1), "only the kernel's edge at open")
        self.assertEqual(report["unknown_requests"], 0)
        self.assertEqual((report["syncbb_entries"], report["bitmode_at_exit"]), (0, 0))
        # Three control transfers a bit: raise RTS, read the status, lower RTS.
        self.assertGreaterEqual(report["control_transfers"], 3 * (len(bits) - 1))

    def test_no_uart_behind_the_port(self):
        # ttyS3 is registered by the 8250 driver at its legacy address, where no UART answers.
        run = self.boot("port_at_ttyS0 /dev/ttyS3\n" + CAPTURE)
        self.assert_kept_old_picture(run, OPEN_FAILED)
        self.assertEqual(run.report()["pulses"], 0)

    def test_port_held_by_a_running_capture(self):
        scenario = """
old=$(put_old_picture)
result old "$old"
capture > /tmp/first.out &
first=$!
# The first run holds the port once its lock shows.
for _ in $(seq 2000); do grep -q FLOCK /proc/locks && break; usleep 5000; done
elapsed capture > /tmp/out 2> /tmp/time
result status $?
result out "$(od -An -tx1 /tmp/out | tr -d ' \\n')"
result time "$(cat /tmp/time)"
result first_out "$(od -An -tx1 /tmp/first.out | tr -d ' \\n')"
kill -9 $first
result picture "$(digest output.bmp)"
result listing "$(listing)"
"""
        run = self.boot(scenario, stream="")  # a silent device: the first run waits
        self.assert_kept_old_picture(run, OPEN_FAILED)
        self.assertEqual(run.value("first_out"), "", "the first run waits without a word")
        seconds = int(run.value("time").split()[1]) * 1e-9
        self.assertLess(seconds, 2, "the second run must fail at once")

    def test_killed_mid_frame(self):
        frame = random_frame(10)
        bits = ds.clean(frame, idle=IDLE)
        mark = IDLE + START_BITS + 8 * FRAME_BYTES // 4
        scenario = """
old=$(put_old_picture)
result old "$old"
capture > /tmp/out &
pid=$!
word=$(wait_for_host)
kill -9 $pid
wait $pid
result status $?
result picture "$(digest output.bmp)"
result listing "$(listing)"
"""
        run = self.boot(scenario, stream=bits, settings={"EMULATED_DEVICE_MARK_AT": mark},
                        on_mark="kill")
        self.assertEqual(run.value("status"), "137")
        self.assertEqual(run.value("picture"), run.value("old"), "the old picture is kept")
        self.assertEqual(run.value("listing"), "output.bmp")
        pulses = run.report()["pulses"]
        self.assertTrue(mark <= pulses < len(bits), f"killed at pulse {pulses}, not mid-frame")

    def test_usb_adapter_pulled_out_mid_frame(self):
        frame = random_frame(11)
        bits = ds.clean(frame, idle=IDLE)
        mark = IDLE + START_BITS + 8 * FRAME_BYTES // 4
        run = self.boot(USB + CAPTURE, usb=True, stream=bits,
                        settings={"EMULATED_DEVICE_MARK_AT": mark}, on_mark="unplug")
        self.assert_kept_old_picture(run, PORT_LOST)
        pulses = run.report()["pulses"]
        self.assertTrue(mark <= pulses < len(bits), f"unplugged at pulse {pulses}, not mid-frame")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--guest", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--expected-bitmap", required=True)
    parser.add_argument("--ft232r")
    OPTIONS, rest = parser.parse_known_args()
    for path in (os.path.join(OPTIONS.guest, "initramfs.cpio.gz"), OPTIONS.device,
                 OPTIONS.expected_bitmap):
        if not os.path.isfile(path):
            sys.exit(f"vm: {path} is missing; build it first")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The Linux build through the kernel's own serial drivers: in a QEMU guest running Debian's
kernel, the unmodified program opens /dev/ttyS0 on the 8250 driver's emulated 16550A UART, or on
an FTDI FT232 adapter through xhci, usbserial and ftdi_sio, while the emulated device, preloaded
into QEMU, plays the capture device on the host side.

    vm.py --guest DIR --device LIB --expected-bitmap TOOL [--ftdi PROGRAM]
          [--usb-serial PROGRAM] [unittest arguments]

--ftdi names the emulated FTDI adapter (emulated_ftdi: an FT232R unless told another chip),
which serves the guest a USB adapter over usbredir with the device behind it; --usb-serial the
emulated PL2303, CH340, CP2102 and CDC-ACM adapters' program.

The pictures a run must leave are worked out by the MPFR oracle (expected_bitmap), never taken
from a run.
"""
import argparse
import hashlib
import os
import random
import re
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
result time "$(grep elapsed_ns /tmp/time)"
result errors "$(grep -v elapsed_ns /tmp/time | tr '\\n' '|')"
result picture "$(digest output.bmp)"
result listing "$(listing)"
"""
USB = "load_usb_serial && port_at_ttyS0 /dev/ttyUSB0\n"


def random_frame(seed):
    return random.Random(seed).randbytes(FRAME_BYTES)


def video_frame(seed):
    """Video levels only (16 to 235), as a camera's UYVY has them: no byte of 0x00 or 0xFF, so
    that no run of equal bits is longer than eleven."""
    generator = random.Random(seed)
    return bytes(generator.randint(16, 235) for _ in range(FRAME_BYTES))


def frame_with_zeros(seed, at=25):
    """Video levels but for the bytes 0x80, 0x00, 0x00 at `at`: a run of 23 or more 0s, and
    none longer than eleven elsewhere."""
    frame = bytearray(video_frame(seed))
    frame[at:at + 3] = b"\x80\x00\x00"
    return bytes(frame)


def frame_start(bits):
    """The pulse that clocks the frame's first bit, less one."""
    return len(bits) - 8 * FRAME_BYTES


# Each boot's limit, at least four times the most it was measured to cost. The most is from
# clean-clone runs of the test command on a machine other work was loading, two to three times
# what the same runs cost here in a quieter hour: up to 25 s for a boot whose capture goes through
# the UART or the fast path; through ftdi_sio on the kernel's path 66 to 244 s here alone, 175 s
# beside the other jobs in a quiet hour, about 470 s in a CI run and 533 s here in a slow hour.
# tests/CMakeLists.txt gives each test more than the sum of its boots' limits, so that it is a
# boot's limit that is reached, and says how far the run got.
BOOT_LIMIT = 120
KERNEL_PATH_BOOT_LIMIT = 2400


# Every capture in a guest gives up its hunt for the start pattern after this long, with status
# 3, so that a fault that never finds the pattern fails in minutes rather than clocking on to the
# boot's limit (one planted fault ran 40 minutes to it). The longest hunt of a correct run is
# through a driver's copy: some 3300 bits at up to 3 ms each, about 10 s, 30 s on a machine three
# times slower, and 2 s more for the tty's return after a fast path falls back.
HUNT_LIMIT_S = int(os.environ.get("VM_HUNT_LIMIT_S", "300"))
# The program run in a scenario: `capture` before a redirection or the end of an `su -c`
# command, never the user of that name.
CAPTURE_COMMAND = re.compile(r"(?<=[ \n(])capture(?= >|')")


class GuestTest(unittest.TestCase):
    def boot(self, scenario, timeout=BOOT_LIMIT, **kwargs):
        scenario = CAPTURE_COMMAND.sub(f"capture --timeout={HUNT_LIMIT_S}", scenario)
        return run_guest.boot(OPTIONS.guest, OPTIONS.device, scenario, timeout=timeout, **kwargs)

    def expected_digest(self, frame):
        with tempfile.TemporaryDirectory() as scratch:
            frame_file = os.path.join(scratch, "frame.uyvy")
            with open(frame_file, "wb") as f:
                f.write(frame)
            out = os.path.join(scratch, "expected.bmp")
            subprocess.check_call([OPTIONS.expected_bitmap, frame_file, out])
            with open(out, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest()

    def assert_kept_old_picture(self, run, said, killed_runs=0):
        self.assertEqual(run.value("status"), "255")
        self.assertEqual(bytes.fromhex(run.value("out")), said)
        self.assertEqual(run.value("picture"), run.value("old"), "the old picture is kept")
        self.assert_listing(run, killed_runs)

    def assert_listing(self, run, killed_runs=0):
        """The picture alone, and one temporary file for each capture killed with SIGKILL: it
        made its temporary file before it opened the port, and no handler runs for that signal.
        Every other way a run ends removes its own."""
        names = run.value("listing").split()
        self.assertEqual(names[0], "output.bmp", names)
        self.assertEqual(len(names), 1 + killed_runs, names)
        for name in names[1:]:
            self.assertRegex(name, r"^output\.bmp\.[0-9a-f]{12}\.tmp$")



class Drivers(GuestTest):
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
result time "$(grep elapsed_ns /tmp/time)"
result errors "$(grep -v elapsed_ns /tmp/time | tr '\\n' '|')"
result first_out "$(od -An -tx1 /tmp/first.out | tr -d ' \\n')"
kill -9 $first
result picture "$(digest output.bmp)"
result listing "$(listing)"
"""
        run = self.boot(scenario, stream="")  # a silent device: the first run waits
        self.assert_kept_old_picture(run, OPEN_FAILED, killed_runs=1)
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
        self.assert_listing(run, killed_runs=1)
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


# Two captures, one after the other: the first gives the adapter back, so that the second finds
# its tty again.
TWICE = CAPTURE + """
result second_tty "$(ls /dev/ttyUSB0)"
# If it is not back yet: how much later it comes, for the failure to say.
late=0
while [ ! -e /dev/ttyUSB0 ] && [ $late -lt 200 ]; do usleep 100000; late=$((late + 1)); done
result tty_late_tenths $late
result ttys "$(ls /dev/ttyUSB* | tr '\\n' ' ')"
rm -f output.bmp
elapsed capture > /tmp/out 2> /tmp/time
result second_status $?
result second_picture "$(digest output.bmp)"
"""
# Run as a user who may open the tty but not the adapter's USB node.
AS_USER = """
mkdir -p /etc
echo 'root:x:0:0::/:/bin/sh' > /etc/passwd
echo 'capture:x:1000:20::/work:/bin/sh' >> /etc/passwd
echo 'dialout:x:20:capture' >> /etc/group
chmod 666 /dev/ttyS0
chmod 777 /work
result usb_node "$(stat -c '%a %U' /dev/bus/usb/001/002)"
"""
# The most pulses the fast path clocks past the end of the frame: three blocks in flight, each at
# most as many bytes as the chip FIFO holds, two bytes a pulse.
def most_pulses_past_the_end(chip_fifo):
    return 3 * chip_fifo // 2


MOST_PULSES_PAST_THE_END = most_pulses_past_the_end(256)  # the FT232R


class Ft232r(GuestTest):
    """The emulated FT232R, on the fast path through its synchronous bit-bang mode, and on the
    kernel's path through ftdi_sio where the fast path is turned off or cannot be had."""

    def setUp(self):
        if not OPTIONS.ftdi:
            self.skipTest("no emulated FTDI adapter (--ftdi)")

    def adapter(self, **options):
        return dict(program=OPTIONS.ftdi, **options)

    def assert_picture(self, run, frame, key="picture"):
        self.assertEqual(run.value(key), self.expected_digest(frame),
                         "picture differs from the oracle's")

    def assert_fast_path(self, report, bits, captures=1):
        self.assertEqual(report["syncbb_entries"], captures, "bit-bang during each capture")
        self.assertEqual(report["bitmode_at_exit"], 0, "UART mode at the end")
        self.assertEqual(report["rts_at_exit"], 0)
        # DTR rises at each open and drops at each end, as on the kernel's path; never in between.
        self.assertEqual(report["dtr_changes"], 2 * captures)
        self.assertEqual(report["dtr_changes_in_bitbang"], 0)
        self.assertEqual(report["txd_low_bytes"], 0, "TXD stays idle")
        # Only the kernel's edge at each open goes unsampled while RTS is asserted.
        self.assertEqual(report["unsampled_pulses"], captures)
        self.assertEqual(report["status_requests"], 0)
        past_the_end = report["pulses"] - captures * len(bits)
        self.assertTrue(0 <= past_the_end <= captures * MOST_PULSES_PAST_THE_END, past_the_end)
        self.assertEqual(report["unknown_requests"], 0)

    def test_bitbang_on_each_status_line(self):
        for number, lines in enumerate(["cts", "dsr", "ri", "dcd"]):
            with self.subTest(lines=lines):
                frame = random_frame(30 + number)
                bits = ds.clean(frame, noise_bits=300, seed=number, idle=IDLE)
                run = self.boot(USB + TWICE, stream=bits, ft232r=self.adapter(lines=lines))
                self.assertEqual(run.value("status"), "0", run.console[-2000:])
                self.assertEqual(run.value("out"), "")
                self.assert_picture(run, frame)
                self.assertEqual(run.value("second_tty"), "/dev/ttyUSB0",
                                 f"the tty is back when the program ends, not "
                                 f"{int(run.value('tty_late_tenths')) / 10} s later "
                                 f"(ttys then: {run.value('ttys')})")
                self.assertEqual(run.value("second_status"), "0")
                self.assert_picture(run, frame, "second_picture")
                report = run.report()
                self.assert_fast_path(report, bits, captures=2)
                transfers = (report["control_transfers"] + report["bulk_out_transfers"] +
                             report["bulk_in_transfers"])
                kernel_path = 3 * len(bits)  # a control transfer for each call
                self.assertLess(100 * transfers, 2 * kernel_path, "100 times fewer transfers")

    def assert_kernel_path(self, run, frame, bits):
        self.assertEqual(run.value("status"), "0", run.console[-2000:])
        self.assert_picture(run, frame)
        report = run.report()
        self.assertEqual(report["syncbb_entries"], 0, "no bit-bang")
        self.assertEqual(report["pulses"], len(bits))
        self.assertEqual(report["rts_at_exit"], 0)
        self.assertEqual(report["dtr_changes"], 2, "DTR raised at open and dropped at close only")
        self.assertIn(report["unsampled_pulses"], (0, 1), "only the kernel's edge at open")
        self.assertGreaterEqual(report["control_transfers"], 3 * (len(bits) - 1))

    def test_bitbang_turned_off(self):
        frame = random_frame(40)
        bits = ds.clean(frame, noise_bits=300, idle=IDLE)
        # The data moves from CTS to DSR, RI and DCD and back with every bit.
        run = self.boot(USB + "export CAPTURE_USB_BITBANG=off\n" + CAPTURE, stream=bits,
                        ft232r=self.adapter(lines="rotate"), timeout=KERNEL_PATH_BOOT_LIMIT)
        self.assert_kernel_path(run, frame, bits)

    def test_bitbang_unavailable_without_access_to_the_usb_node(self):
        frame = random_frame(41)
        bits = ds.clean(frame, noise_bits=300, idle=IDLE)
        capture_as_user = CAPTURE.replace("elapsed capture", "su capture -c 'elapsed capture'")
        run = self.boot(USB + AS_USER + capture_as_user, stream=bits, ft232r=self.adapter(),
                        timeout=KERNEL_PATH_BOOT_LIMIT)
        mode = run.value("usb_node").split()[0]
        self.assertIn(mode[-1], "0145", f"others may not write to the USB node ({mode})")
        self.assert_kernel_path(run, frame, bits)
        # Said once, as the capture starts, with the fix (the line from elapsed is apart).
        self.assertEqual(run.value("errors"),
                         "capture: /dev/ttyS0: the adapter's USB node cannot be opened, so each "
                         "bit takes three calls through its driver and a picture takes minutes; "
                         "for the fast path, install the udev rule 60-capture-usb-adapters.rules "
                         "and join the dialout group|")

    def test_fall_back_warning_with_standard_error_closed(self):
        """The fall-back's warning is written as the capture starts: with standard error closed,
        the temporary picture took its number, the warning landed in the picture, and the
        picture was saved with status 0."""
        frame = random_frame(46)
        bits = ds.clean(frame, noise_bits=300, idle=IDLE)
        scenario = USB + f"""export CAPTURE_USB_BITBANG=off
old=$(put_old_picture)
result old "$old"
timeout -s TERM {KERNEL_PATH_CAPTURE_BOUND_S} capture --timeout 600 > /tmp/out 2>&-
result status $?
result out "$(od -An -tx1 /tmp/out | tr -d ' \\n')"
result picture "$(digest output.bmp)"
result listing "$(listing)"
"""
        run = self.boot(scenario, stream=bits, ft232r=self.adapter(lines="rotate"),
                        timeout=KERNEL_PATH_BOOT_LIMIT)
        self.assert_kernel_path(run, frame, bits)
        self.assertEqual(run.value("out"), "")
        self.assertEqual(run.value("listing"), "output.bmp")

    def test_pulled_out_mid_frame_on_bitbang(self):
        frame = random_frame(42)
        bits = ds.clean(frame, idle=IDLE)
        unplug = IDLE + START_BITS + 8 * FRAME_BYTES // 3
        run = self.boot(USB + CAPTURE, stream=bits, ft232r=self.adapter(unplug_at=unplug))
        self.assert_kept_old_picture(run, PORT_LOST)
        report = run.report()
        self.assertEqual((report["unplugged"], report["syncbb_entries"]), (1, 1))
        self.assertEqual(report["pulses"], unplug)

    def test_port_held_by_a_capture_on_bitbang(self):
        scenario = USB + """
old=$(put_old_picture)
result old "$old"
capture > /tmp/first.out &
first=$!
# The first run has the adapter once its tty has gone.
for _ in $(seq 2000); do [ -e /dev/ttyUSB0 ] || break; usleep 5000; done
elapsed capture > /tmp/out 2> /tmp/time
result status $?
result out "$(od -An -tx1 /tmp/out | tr -d ' \\n')"
result time "$(grep elapsed_ns /tmp/time)"
result errors "$(grep -v elapsed_ns /tmp/time | tr '\\n' '|')"
kill -TERM $first
wait $first
result first_status $?
result first_out "$(od -An -tx1 /tmp/first.out | tr -d ' \\n')"
for _ in $(seq 500); do [ -e /dev/ttyUSB0 ] && break; usleep 10000; done
result tty_after "$(ls /dev/ttyUSB0)"
result picture "$(digest output.bmp)"
result listing "$(listing)"
"""
        run = self.boot(scenario, stream="", ft232r=self.adapter())  # silent: the first waits
        self.assert_kept_old_picture(run, OPEN_FAILED)
        seconds = int(run.value("time").split()[1]) * 1e-9
        self.assertLess(seconds, 2, "the second run must fail at once")
        # SIGTERM ends the first as it would, once the adapter is back in UART mode with its
        # driver.
        self.assertEqual(run.value("first_status"), "143")
        self.assertEqual(run.value("first_out"), "")
        self.assertEqual(run.value("tty_after"), "/dev/ttyUSB0")
        report = run.report()
        self.assertEqual((report["syncbb_entries"], report["bitmode_at_exit"]), (1, 0))
        self.assertEqual(report["rts_at_exit"], 0)

    def signal_mid_frame_on_bitbang(self, name, status, seed):
        frame = random_frame(seed)
        bits = ds.clean(frame, idle=IDLE)
        mark = IDLE + START_BITS + 8 * FRAME_BYTES // 4
        # The capture runs in the foreground, with SIGINT at its default as an interactive
        # shell leaves it (a background job would have it ignored); a helper sends the signal.
        scenario = USB + f"""
old=$(put_old_picture)
result old "$old"
( word=$(wait_for_host); kill -{name} $(pidof capture) ) &
capture --timeout 60 > /tmp/out
result status $?
result out "$(od -An -tx1 /tmp/out | tr -d ' \\n')"
for _ in $(seq 500); do [ -e /dev/ttyUSB0 ] && break; usleep 10000; done
result tty_after "$(ls /dev/ttyUSB0)"
result picture "$(digest output.bmp)"
result listing "$(listing)"
"""
        run = self.boot(scenario, stream=bits, ft232r=self.adapter(mark_at=mark), on_mark="kill")
        self.assertEqual(run.value("status"), status, run.console[-2000:])
        self.assertEqual(run.value("out"), "")
        self.assertEqual(run.value("picture"), run.value("old"), "the old picture is kept")
        self.assertEqual(run.value("listing"), "output.bmp")
        self.assertEqual(run.value("tty_after"), "/dev/ttyUSB0", "the driver is back")
        report = run.report()
        self.assertEqual((report["syncbb_entries"], report["bitmode_at_exit"]), (1, 0))
        self.assertEqual(report["rts_at_exit"], 0)
        self.assertTrue(mark <= report["pulses"] < len(bits), report["pulses"])

    def test_ctrl_c_mid_frame_on_bitbang(self):
        self.signal_mid_frame_on_bitbang("INT", "130", 43)

    def test_sigalrm_mid_frame_on_bitbang(self):
        # As `timeout -s ALRM` sends it: the take-over once held only four signals, and this one
        # killed the program with the chip in bit-bang mode and its driver detached.
        self.signal_mid_frame_on_bitbang("ALRM", "142", 45)

    def test_killed_mid_frame_on_bitbang(self):
        """What kill -9 leaves, and the way back: measured, for docs/adapters.md."""
        frame = random_frame(44)
        bits = ds.clean(frame, idle=IDLE)
        mark = IDLE + START_BITS + 8 * FRAME_BYTES // 4
        scenario = USB + """
old=$(put_old_picture)
capture > /tmp/out 2>/dev/null &
pid=$!
word=$(wait_for_host)
kill -9 $pid
wait $pid
result status $?
usleep 500000
result tty_after_kill "$(ls /dev/ttyUSB* 2>/dev/null)"
result driver_after_kill "$(ls /sys/bus/usb/drivers/ftdi_sio/ | grep -c 1-1:1.0)"
echo 1-1:1.0 > /sys/bus/usb/drivers/ftdi_sio/bind
for _ in $(seq 500); do [ -e /dev/ttyUSB0 ] && break; usleep 10000; done
result tty_after_bind "$(ls /dev/ttyUSB0)"
# The next capture takes the adapter over again; the device has no more to send, so it waits
# until timeout ends it with SIGTERM, and leaves the adapter in UART mode.
port_at_ttyS0 /dev/ttyUSB0
timeout 5 capture > /tmp/out 2>/dev/null
result again_status $?
"""
        run = self.boot(scenario, stream=bits, ft232r=self.adapter(mark_at=mark), on_mark="kill")
        self.assertEqual(run.value("status"), "137")
        self.assertEqual(run.value("tty_after_kill"), "", "the tty is gone")
        self.assertEqual(run.value("driver_after_kill"), "0", "and so is the driver")
        self.assertEqual(run.value("tty_after_bind"), "/dev/ttyUSB0")
        report = run.report()
        # Left by the kill in bit-bang, until the next capture took it over and gave it back.
        self.assertEqual(report["syncbb_entries"], 1)
        self.assertEqual(report["bitmode_changes"], 2)
        self.assertEqual(report["bitmode_at_exit"], 0)
        self.assertEqual(run.value("again_status"), "143")


# The longest a capture may take in the FTDI chip tests, by the guest's clock, before `timeout`
# ends it with SIGTERM: on the fast path (a few seconds), and where the run is meant to end on the
# kernel's path (a picture there took 45 to 290 s here in a quiet hour, and up to about 490 s in
# a slow one, as in a CI run on a loaded machine).
CAPTURE_BOUND_S = int(os.environ.get("VM_CAPTURE_BOUND_S", "150"))
KERNEL_PATH_CAPTURE_BOUND_S = 2400
SETUP_REQUEST = 0x01  # the modem-control request: the program's first, lowering RTS, is 0x0200
RTS_LOWERED = 0x0200


# As the packaged udev rules would have it, a moment after each node appears: the adapter's ttys
# and its USB node for the group dialout. The moment is 200 ms, as udev may take on a busy
# machine, and longer than a program takes to start in the guest.
UDEV = """
mkdir -p /etc
echo 'root:x:0:0::/:/bin/sh' > /etc/passwd
echo 'capture:x:1000:20::/work:/bin/sh' >> /etc/passwd
echo 'dialout:x:20:capture' >> /etc/group
chmod 777 /work
chgrp dialout /dev/bus/usb/001/002 && chmod 660 /dev/bus/usb/001/002
( while :; do
    for t in /dev/ttyUSB*; do
        [ -c "$t" ] && [ "$(stat -c %G "$t")" != dialout ] && usleep 200000 &&
            chgrp dialout "$t" && chmod 660 "$t"
    done
    usleep 5000
done ) &
"""


def chip_scenario(tty="/dev/ttyUSB0", twice=False, as_user=False, bound=CAPTURE_BOUND_S):
    """One capture through the adapter's tty `tty` over an earlier picture (two back to back with
    `twice`), each bounded to `bound` seconds; then, after waiting a moment for it, which ttys
    there are. With `as_user`, by a user of the group dialout, on the tty's own node, with udev's
    delay."""
    wait_tty = f"for _ in $(seq 500); do [ -c {tty} ] && break; usleep 10000; done\n"
    command = f"elapsed timeout {bound} capture"
    if as_user:
        command = f"su capture -c 'CAPTURE_PORT={tty} {command}'"
    run = f"{command} > /tmp/out 2> /tmp/time; status=$?\n"
    results = ("result status $status\n"
               "result out \"$(od -An -tx1 /tmp/out | tr -d ' \\n')\"\n"
               "result time \"$(grep elapsed_ns /tmp/time)\"\n"
               "result picture \"$(digest output.bmp)\"\n")
    if twice:
        # The second starts the moment the first has ended, in a folder of its own.
        run = (f"mkdir -m 777 /tmp/second\n{command} > /tmp/out 2> /tmp/time; status=$?; "
               f"cd /tmp/second; {command} > /tmp/out2 2> /tmp/time2; second_status=$?; cd /work\n")
        results += (results.replace("result ", "result second_").replace("$status", "$second_status")
                    .replace("/tmp/out", "/tmp/out2").replace("/tmp/time", "/tmp/time2")
                    .replace("output.bmp", "/tmp/second/output.bmp"))
    wait_group = (f"for _ in $(seq 500); do [ \"$(stat -c %G {tty})\" = dialout ] && break; "
                  "usleep 10000; done\n")
    setup = UDEV + wait_tty + wait_group if as_user else f"port_at_ttyS0 {tty}\n"
    return ("load_usb_serial\n" + wait_tty + setup +
            "old=$(put_old_picture)\nresult old \"$old\"\n" + run + results + wait_tty +
            "result ttys \"$(echo $(ls /dev/ttyUSB* 2>/dev/null))\"\n"
            "result listing \"$(listing)\"\n")


def series_scenario(setup, tty, frames, bound, options=""):
    """A series of `frames` pictures through the adapter's tty (with more `options`), with the
    tty's comings and goings watched the while: "1" while it is there, "0" while it is gone, one
    digit for each change."""
    names = " ".join(f"s{k}.bmp" for k in range(1, frames + 1))
    return (setup +
            f"( last=; while [ ! -e /tmp/stop ]; do if [ -c {tty} ]; then now=1; else now=0; fi; "
            f"[ \"$now\" != \"$last\" ] && echo -n $now >> /tmp/seen; last=$now; usleep 2000; "
            "done; touch /tmp/stopped ) &\n"
            f"elapsed timeout {bound} capture --timeout={HUNT_LIMIT_S} --frames {frames} "
            f"{options}-o 's#.bmp' > /tmp/out 2> /tmp/time\n"
            "result status $?\n"
            "result out \"$(od -An -tx1 /tmp/out | tr -d ' \\n')\"\n"
            f"for _ in $(seq 500); do [ -c {tty} ] && break; usleep 10000; done\n"
            "usleep 100000; touch /tmp/stop\n"
            "for _ in $(seq 500); do [ -e /tmp/stopped ] && break; usleep 10000; done\n"
            "result seen \"$(cat /tmp/seen)\"\n"
            f"result pictures \"$(for n in {names}; do digest $n; done | tr '\\n' ' ')\"\n"
            "result listing \"$(listing)\"\n")


class SeriesChecks:
    def assert_series(self, run, frame, frames):
        self.assertEqual(run.value("status"), "0", run.console[-2000:])
        self.assertEqual(run.value("out"), "")
        expected = [self.expected_digest(ds.series_frame(frame, k)) for k in range(1, frames + 1)]
        self.assertEqual(run.value("pictures").split(), expected, "the device's frames in order")
        self.assertEqual(run.value("listing").split(), [f"s{k}.bmp" for k in range(1, frames + 1)])
        # Taken from its driver once, as the series began, and given back once, at its end.
        self.assertEqual(run.value("seen"), "101", "the tty's comings and goings")
        self.assertEqual(run.report()["rts_at_exit"], 0)


class FtdiChips(GuestTest, SeriesChecks):
    """The fast path on the other emulated FTDI chips and on chips that fail: high-speed
    packets, samples lost or doubled, a chip that stops answering, refused set-up requests, DTR
    at the take-over, two captures back to back, an FT230X with only CTS."""

    def setUp(self):
        if not OPTIONS.ftdi:
            self.skipTest("no emulated FTDI adapter (--ftdi)")

    def run_chip(self, frame_seed, tty="/dev/ttyUSB0", twice=False, as_user=False,
                 noise_bits=300, kernel_path=False, **options):
        """A capture over the adapter the options make; with `kernel_path`, one meant to end on
        the kernel's path, and bounded as such."""
        frame = random_frame(frame_seed)
        bits = ds.clean(frame, noise_bits=noise_bits, seed=frame_seed, idle=IDLE)
        bound = KERNEL_PATH_CAPTURE_BOUND_S if kernel_path else CAPTURE_BOUND_S
        run = self.boot(chip_scenario(tty, twice, as_user, bound), stream=bits,
                        adapter=dict(program=OPTIONS.ftdi, **options),
                        timeout=bound * (2 if twice else 1) + 120)
        return run, frame, bits

    def assert_exact(self, run, frame, prefix=""):
        self.assertEqual(run.value(prefix + "status"), "0", run.console[-2000:])
        self.assertEqual(run.value(prefix + "out"), "")
        self.assertEqual(run.value(prefix + "picture"), self.expected_digest(frame),
                         "picture differs from the oracle's")

    def assert_never_damaged(self, run, frame):
        """Either the exact picture, or the port-lost message with the old picture kept."""
        if run.value("status") == "0":
            self.assertEqual(run.value("picture"), self.expected_digest(frame),
                             "status 0 with a picture that differs from the oracle's")
        else:
            self.assert_kept_old_picture(run, PORT_LOST)

    def assert_adapter_back(self, run, tty="/dev/ttyUSB0", ttys=None):
        report = run.report()
        self.assertEqual(report["bitmode_at_exit"], 0, "UART mode at the end")
        self.assertEqual(report["rts_at_exit"], 0)
        self.assertEqual(run.value("ttys"), ttys or tty, "the tty back under its old name")

    def test_exact_pictures_through_each_chip(self):
        # Chip, the device's port, its tty, the ttys there are, the chip FIFO.
        cases = [("ft232r", 0, "/dev/ttyUSB0", "/dev/ttyUSB0", 256),
                 ("ft2232h", 0, "/dev/ttyUSB0", "/dev/ttyUSB0 /dev/ttyUSB1", 4096),
                 ("ft2232h", 1, "/dev/ttyUSB1", "/dev/ttyUSB0 /dev/ttyUSB1", 4096),
                 ("ft232h", 0, "/dev/ttyUSB0", "/dev/ttyUSB0", 1024)]
        for number, (chip, port, tty, ttys, fifo) in enumerate(cases):
            with self.subTest(chip=chip, port="AB"[port]):
                run, frame, bits = self.run_chip(60 + number, tty, chip=chip, port=port,
                                                 lines=["cts", "dsr", "ri", "dcd"][number])
                self.assert_exact(run, frame)
                report = run.report()
                self.assertEqual(report["packet_bytes"], 64 if chip == "ft232r" else 512)
                self.assertEqual(report["syncbb_entries"], 1, "on the fast path")
                # From the program's first request on, every one names the device's port (the
                # kernel's driver probes the other channel of an FT2232H at boot).
                if chip == "ft2232h":
                    self.assertEqual([r for r in self.program_requests(report)
                                      if (r[2] & 0xFF) != port + 1], [], "only the device's port")
                self.assertEqual(report["unsampled_pulses"], 1, "only the kernel's edge at open")
                past_the_end = report["pulses"] - len(bits)
                self.assertTrue(0 <= past_the_end <= most_pulses_past_the_end(fifo), past_the_end)
                self.assert_adapter_back(run, tty, ttys)

    def sample_fault(self, number, fault, in_the_hunt):
        # In the hunt, far enough ahead of the start pattern that the blocks already in flight
        # when the fault shows (three, up to 384 pulses on an FT232R) leave it whole for the
        # kernel's path; a device whose pattern they took would be found at its next frame.
        noise_bits = 2000 if in_the_hunt else 300
        pulse = IDLE + 150 if in_the_hunt else IDLE + noise_bits + START_BITS + 8 * FRAME_BYTES // 2
        # The device shows its bit only while RTS is asserted, so that a sample out of place
        # reads idle.
        run, frame, bits = self.run_chip(70 + number, noise_bits=noise_bits, bit_while_rts=1,
                                         kernel_path=in_the_hunt, **{fault: pulse})
        report = run.report()
        self.assertEqual(report["dropped_samples"] + report["repeated_samples"], 1,
                         "the fault was made")
        if in_the_hunt:
            # Before the frame: the fast path gives up and the kernel's path goes on.
            self.assert_exact(run, frame)
        else:
            self.assert_never_damaged(run, frame)
        self.assert_adapter_back(run)

    # One test each, so that the two that end on the kernel's path can run beside the others.
    def test_sample_dropped_in_the_hunt(self):
        self.sample_fault(0, "drop_at", in_the_hunt=True)

    def test_sample_repeated_in_the_hunt(self):
        self.sample_fault(1, "repeat_at", in_the_hunt=True)

    def test_sample_dropped_mid_frame(self):
        self.sample_fault(2, "drop_at", in_the_hunt=False)

    def test_sample_repeated_mid_frame(self):
        self.sample_fault(3, "repeat_at", in_the_hunt=False)

    def test_chip_stops_answering_mid_frame(self):
        stop = IDLE + 300 + START_BITS + 8 * FRAME_BYTES // 3
        run, frame, bits = self.run_chip(80, stop_at=stop)
        self.assert_kept_old_picture(run, PORT_LOST)
        report = run.report()
        self.assertEqual(report["stopped"], 1)
        self.assert_adapter_back(run)

    def program_requests(self, report):
        """The vendor requests from the moment the program lowers RTS through the tty on."""
        log = report["request"]
        lowered = [i for i, r in enumerate(log) if r[0] == SETUP_REQUEST and r[1] == RTS_LOWERED]
        self.assertTrue(lowered, "the program lowers RTS after opening")
        return log[lowered[0] + 1:]

    def take_over_requests(self, report):
        """The vendor requests of the take-over, as (code, value, occurrence): after the program
        lowers RTS through the tty, before the first byte driven in bit-bang."""
        log = report["request"]
        lowered = [i for i, r in enumerate(log) if r[0] == SETUP_REQUEST and r[1] == RTS_LOWERED]
        self.assertTrue(lowered, "the program lowers RTS after opening")
        return [(r[0], r[1], r[3]) for r in log[lowered[0] + 1:] if r[5] == 0]

    def test_refused_setup_request_at_each_step(self):
        clean, frame, bits = self.run_chip(90)
        self.assert_exact(clean, frame)
        steps = self.take_over_requests(clean.report())
        self.assertTrue(steps, "the take-over makes vendor requests")
        # A share of them, so that the shares can run side by side.
        share, shares = (int(n) for n in OPTIONS.share.split("/"))
        for code, value, occurrence in steps[share - 1::shares]:
            with self.subTest(request=f"0x{code:02x}", value=f"0x{value:04x}",
                              occurrence=occurrence):
                run, frame, bits = self.run_chip(90, refuse_request=code,
                                                 refuse_occurrence=occurrence, kernel_path=True)
                self.assertEqual(run.report()["refused_requests"], 1, "the request was refused")
                self.assert_exact(run, frame)
                self.assert_adapter_back(run)

    def dtr_while_open(self, report):
        """DTR's changes from its rise at open to its last drop, as (level, mode, transfers,
        bit-bang bytes), and a line saying how long each dip lasted."""
        record = report["dtr"]
        self.assertGreaterEqual(len(record), 2, record)
        self.assertEqual(record[0][0], 1, "raised at open")
        self.assertEqual(record[-1][0], 0, "dropped at the end")
        inner = record[1:-1]
        dips = ", ".join(f"{(up[4] - down[4]) / 1000:.1f} ms over {up[2] - down[2]} transfers"
                         for down, up in zip(inner[::2], inner[1::2]))
        return [tuple(r[:4]) for r in inner], f"DTR deasserted while open: {dips}"

    def test_dtr_held_from_open_to_end(self):
        # With the SIO reset dropping DTR, as on the chip; the latch at entry keeping the lines,
        # holding DTR# asserted (all low), or deasserted (all high).
        for number, latch in enumerate(["keep", "0x00", "0xff"]):
            with self.subTest(latch_at_entry=latch):
                run, frame, bits = self.run_chip(100 + number, latch_at_entry=latch,
                                                 reset_drops_lines=1)
                self.assert_exact(run, frame)
                changes, dips = self.dtr_while_open(run.report())
                if latch != "0xff":
                    self.assertEqual(changes, [], dips)
                    continue
                # The one moment no program can avoid: from the switch into bit-bang to the
                # first byte driven, the next transfer.
                self.assertEqual(len(changes), 2, dips)
                (low, mode, at, driven), (high, _, back_at, back_driven) = changes
                self.assertEqual((low, mode, driven), (0, 4, 0), "dropped only at the switch")
                self.assertEqual((high, back_driven), (1, 1), "raised by the first byte")
                self.assertLessEqual(back_at - at, 1, dips)

    def test_capture_twice_back_to_back(self):
        # As a user of the group dialout: the second finds the tty there and its own again.
        run, frame, bits = self.run_chip(110, twice=True, as_user=True)
        self.assert_exact(run, frame)
        self.assert_exact(run, frame, prefix="second_")
        report = run.report()
        self.assertEqual(report["syncbb_entries"], 2, "both on the fast path")
        self.assert_adapter_back(run)

    def test_series_through_one_take_over(self):
        frame = random_frame(120)
        bits = ds.clean(frame, noise_bits=300, seed=120, idle=IDLE)
        run = self.boot(series_scenario(USB, "/dev/ttyUSB0", 3, CAPTURE_BOUND_S), stream=bits,
                        adapter=dict(program=OPTIONS.ftdi, frames=0),
                        timeout=CAPTURE_BOUND_S + 120)
        self.assert_series(run, frame, 3)
        report = run.report()
        self.assertEqual((report["syncbb_entries"], report["bitmode_at_exit"]), (1, 0))

    def series_at_a_millisecond(self, frame, bits, frames, **options):
        """A series of `frames` through the FT232R's fast path, the model answering each transfer
        1 ms after its request and sending frame after frame."""
        return self.boot(series_scenario(USB, "/dev/ttyUSB0", frames, CAPTURE_BOUND_S),
                         stream=bits, timeout=CAPTURE_BOUND_S + 120,
                         adapter=dict(program=OPTIONS.ftdi, frames=0, delay_us=1000, **options))

    def test_series_of_four_at_a_millisecond_a_transfer(self):
        # The stream goes on from picture to picture: each after the first costs the model no more
        # USB transfers than a single picture, its set-up and give-back included.
        frame = random_frame(130)
        bits = ds.clean(frame, noise_bits=300, seed=130, idle=IDLE)
        counts = {}
        for frames in (1, 4):
            run = self.series_at_a_millisecond(frame, bits, frames)
            self.assert_series(run, frame, frames)
            report = run.report()
            self.assertEqual((report["syncbb_entries"], report["bitmode_at_exit"]), (1, 0))
            counts[frames] = (report["control_transfers"] + report["bulk_out_transfers"] +
                              report["bulk_in_transfers"])
        later = (counts[4] - counts[1]) / 3
        self.assertLessEqual(later, counts[1], f"transfers: {counts}")

    def test_series_paced_by_every_stays_on_the_fast_path(self):
        # A second between pictures, with blocks still in flight when the first is in: the time
        # away is the program's, and the chip is not taken for stalled (which would end the fast
        # path and go on through the kernel's driver, the tty given back and taken again).
        frame = random_frame(132)
        bits = ds.clean(frame, noise_bits=300, seed=132, idle=IDLE)
        run = self.boot(series_scenario(USB, "/dev/ttyUSB0", 2, CAPTURE_BOUND_S, "--every 2 "),
                        stream=bits, timeout=CAPTURE_BOUND_S + 120,
                        adapter=dict(program=OPTIONS.ftdi, frames=0))
        self.assert_series(run, frame, 2)
        report = run.report()
        self.assertEqual((report["syncbb_entries"], report["bitmode_at_exit"]), (1, 0))

    def test_sample_dropped_in_the_third_picture_of_a_series(self):
        # Mid-frame: the third picture fails, the run ends with the port-lost message and the two
        # before it kept; the adapter is given back once, at the end.
        frame = random_frame(131)
        bits = ds.clean(frame, noise_bits=300, seed=131, idle=IDLE)
        period = START_BITS + 8 * FRAME_BYTES
        drop_at = len(bits) + period + START_BITS + 8 * FRAME_BYTES // 2
        run = self.series_at_a_millisecond(frame, bits, 4, drop_at=drop_at, bit_while_rts=1)
        report = run.report()
        self.assertEqual(report["dropped_samples"], 1, "the fault was made")
        self.assertEqual(run.value("status"), "255", run.console[-2000:])
        self.assertEqual(bytes.fromhex(run.value("out")), PORT_LOST)
        self.assertEqual(run.value("listing").split(), ["s1.bmp", "s2.bmp"])
        expected = [self.expected_digest(ds.series_frame(frame, k)) for k in (1, 2)]
        self.assertEqual(run.value("pictures").split(), expected, "the first two, in order")
        self.assertEqual(run.value("seen"), "101", "the tty's comings and goings")
        self.assertEqual((report["rts_at_exit"], report["bitmode_at_exit"]), (0, 0))

    def test_ftx_data_on_its_lines(self):
        # An FT230X has CTS only; an FT231X has every input.
        for number, (chip, lines) in enumerate([("ft230x", "cts"), ("ft231x", "dsr")]):
            with self.subTest(chip=chip, lines=lines):
                run, frame, bits = self.run_chip(120 + number, chip=chip, lines=lines)
                self.assert_exact(run, frame)
                self.assert_adapter_back(run)


# The longest one capture through an emulated USB serial adapter may take in the guest before
# `timeout` ends it: four times the slowest that finished (47 s alone here, 100 to 176 s with other
# work loading the machine, 528 to 544 s in slow hours here and in CI), so that a capture that hangs
# is caught and said to, while one that finishes is never cut short. VM_USB_SERIAL_CAPTURE_LIMIT_S
# sets another, for runs known to go on longer than one wants to wait (an older build's, say).
USB_SERIAL_CAPTURE_LIMIT = int(os.environ.get("VM_USB_SERIAL_CAPTURE_LIMIT_S", "2400"))
# The whole boot around it: the limit, and the boot, the drivers and the report.
USB_SERIAL_BOOT_LIMIT = USB_SERIAL_CAPTURE_LIMIT + 120
TTY = {"pl2303": "/dev/ttyUSB0", "pl2303hxn": "/dev/ttyUSB0", "ch340": "/dev/ttyUSB0",
       "cp2102": "/dev/ttyUSB0", "cdc-acm": "/dev/ttyACM0"}
# A report made late on purpose, this many bits into the frame: held until the program moves RTS
# after waiting for it, and sent then, sixteen polls of the endpoint ahead of the answer to that
# request, so that it reaches the driver's copy after the wait and before the next edge, on a busy
# machine as on a quiet one.
LATE_INTO_FRAME = 20
# And pulled out this many bits after it (or after the run of 0s that must end a capture), so that
# a run that goes on ends there, not a whole frame of bits that may each wait out the bound later:
# on a busy machine a report later than its bound among the start pattern's bits costs the
# program the pattern, and with one frame in the stream it would hunt on until its time ran out.
UNPLUG_AFTER_LATE = 1000
# Through a driver's copy, the bound is learnt while the program hunts: these many bits of noise
# ahead of the start pattern give it a thousand reports or more to learn from, as a device that
# has been streaming for a second would.
HUNT_NOISE_BITS = 3000
# Pulled out this many bits into the frame through a driver's copy, where a bit may wait out the
# bound: a third of the frame elsewhere.
UNPLUG_INTO_FRAME = 200
# The CH340's and PL2303's live paths queue this many pulses' requests ahead: they may clock
# past the frame.
CH340_PULSES_AHEAD = 64
PL2303_PULSES_AHEAD = 64
# Reports made 30 ms late on the PL2303's live path, three of them, this many bits apart from
# LATE_INTO_FRAME into the frame on: at the frame's start, a third and two thirds into it.
LATE_REPORTS = 3
LATE_REPORTS_EVERY = 8 * FRAME_BYTES // 3
LATE_REPORTS_BY_US = 30000
# The live read refused from this one on, among the HUNT_NOISE_BITS ahead of the start pattern.
LIVE_READ_REFUSED_AT = 1000
# Lines requests refused this many pulses before the frame's end, within the pulses a live path
# has queued ahead; the frame's last bytes alternate 0s and 1s, so that a bit clocked without
# its edge, or one left out, cannot leave the picture as it was.
LINES_REFUSED_BEFORE_THE_END = (2, 20)
ALTERNATING_TAIL_BYTES = 4


def silent_run_end(bits):
    """The pulse that completes the frame's first run of seventeen 0s."""
    return bits.find("0" * 17, frame_start(bits)) + 17


class UsbSerial(GuestTest, SeriesChecks):
    """The emulated PL2303 (HXD and HXN), CH340, CP2102 and CDC-ACM adapters, through pl2303,
    ch341, cp210x and cdc_acm. Where the chip answers a live read (PL2303 and CH340 with the
    adapter's USB node to the program, CP2102) the picture must be the oracle's; where the
    program has only the driver's copy of the lines from the chip's reports (CDC-ACM, and PL2303
    for a user without access to the USB node) it must be the oracle's or the
    communication-failure message with the old picture kept. Never status 0 with another picture,
    never a capture that does not end."""

    def setUp(self):
        if not OPTIONS.usb_serial:
            self.skipTest("no emulated USB serial adapter (--usb-serial)")

    def capture(self, chip, bits, as_user=False, **options):
        """A capture through the adapter; `as_user`: by a user who may open the tty, not the
        adapter's USB node, so that the program has the driver's copy only."""
        tty = TTY[chip]
        command = f"timeout -s TERM {USB_SERIAL_CAPTURE_LIMIT} elapsed capture"
        setup = f"load_usb_serial {tty} && port_at_ttyS0 {tty}\n"
        if as_user:
            command = f"su capture -c '{command}'"
            setup += AS_USER
        adapter = dict(program=OPTIONS.usb_serial, chip=chip, **options)
        return self.boot(setup + CAPTURE.replace("elapsed capture", command), stream=bits,
                         adapter=adapter, timeout=USB_SERIAL_BOOT_LIMIT)

    def assert_ended(self, run, bits):
        report = run.report()
        how_far = (f"the device saw {report['pulses']} of {len(bits)} pulses, "
                   f"{report['status_requests']} live reads, {report['line_reports']} line "
                   f"reports")
        if report.get("late_change_at", -1) >= 0:
            how_far += f"; {self.late_report(report)}"
        status = run.value("status")
        self.assertNotEqual(status, "143", f"the capture did not end within "
                            f"{USB_SERIAL_CAPTURE_LIMIT} s: {how_far}")
        self.assertNotEqual(status, "3", f"no start pattern found within {HUNT_LIMIT_S} s: "
                            f"{how_far}")
        return report, how_far

    def assert_exact(self, run, frame, bits, ahead=0):
        report, how_far = self.assert_ended(run, bits)
        self.assertEqual(run.value("status"), "0", f"{how_far}; {run.console[-1500:]}")
        self.assertEqual(run.value("out"), "")
        self.assertEqual(run.value("picture"), self.expected_digest(frame),
                         f"status 0 with a picture that differs from the oracle's; {how_far}")
        self.assertGreaterEqual(report["pulses"], len(bits), "clock pulses")
        self.assertLessEqual(report["pulses"], len(bits) + ahead, "clock pulses")
        self.assertEqual(report["rts_at_exit"], 0)
        self.assertEqual(report["unknown_requests"], 0)

    def assert_exact_or_failed(self, run, frame, bits):
        """The picture is the oracle's, or the run says it failed and keeps the old one."""
        report, how_far = self.assert_ended(run, bits)
        status = run.value("status")
        if status == "0":
            self.assertEqual(run.value("picture"), self.expected_digest(frame),
                             f"status 0 with a picture that differs from the oracle's; "
                             f"{how_far}")
        else:
            self.assert_kept_old_picture(run, PORT_LOST)
        if not report["unplugged"]:  # pulled out while RTS was asserted: nobody can lower it
            self.assertEqual(report["rts_at_exit"], 0)
        self.assertEqual(report["unknown_requests"], 0)
        return status

    def frame_and_bits(self, seed, frame=None, noise_bits=300):
        frame = random_frame(seed) if frame is None else frame
        return frame, ds.clean(frame, noise_bits=noise_bits, seed=seed, idle=IDLE)

    def video_frame_and_bits(self, seed, frame=None):
        frame = video_frame(seed) if frame is None else frame
        return self.frame_and_bits(seed, frame, noise_bits=HUNT_NOISE_BITS)

    # CH340 and CP2102: the chip is read live, so the picture is exact, with the data moving
    # across all four lines with every bit.
    def test_ch340_holds_its_bit(self):
        frame, bits = self.frame_and_bits(50)
        self.assert_exact(self.capture("ch340", bits, lines="rotate"), frame, bits,
                          ahead=CH340_PULSES_AHEAD)

    def test_ch340_shows_it_only_while_rts_is_asserted(self):
        frame, bits = self.frame_and_bits(51)
        run = self.capture("ch340", bits, lines="rotate", idle_while_rts_low=0)
        self.assert_exact(run, frame, bits, ahead=CH340_PULSES_AHEAD)

    def test_cp2102_holds_its_bit(self):
        frame, bits = self.frame_and_bits(52)
        run = self.capture("cp2102", bits, lines="rotate")
        self.assert_exact(run, frame, bits)
        # cp210x reads the lines at each TIOCMGET: one live read for each of the program's bits.
        self.assertGreaterEqual(run.report()["status_requests"], len(bits) - 1)

    def test_cp2102_shows_it_only_while_rts_is_asserted(self):
        frame, bits = self.frame_and_bits(53)
        run = self.capture("cp2102", bits, lines="rotate", idle_while_rts_low=0)
        self.assert_exact(run, frame, bits)

    # PL2303, both families, read live: the program has the adapter's USB node (as root here),
    # so the picture is the oracle's on every run, as through a CH340, whatever the reports do.
    def assert_read_live(self, run, frame, bits):
        self.assert_exact(run, frame, bits, ahead=PL2303_PULSES_AHEAD)
        report = run.report()
        self.assertGreaterEqual(report["status_requests"], len(bits) - 1,
                                "a live read for each of the program's bits")
        self.assertEqual(report["live_reads_refused"], 0)

    def test_pl2303_read_live_holds_its_bit(self):
        frame, bits = self.frame_and_bits(65)
        self.assert_read_live(self.capture("pl2303", bits, lines="rotate"), frame, bits)

    def test_pl2303_read_live_shows_it_only_while_rts_is_asserted(self):
        frame, bits = self.frame_and_bits(66)
        run = self.capture("pl2303", bits, lines="rotate", idle_while_rts_low=0)
        self.assert_read_live(run, frame, bits)

    def test_pl2303hxn_read_live(self):
        frame, bits = self.frame_and_bits(67)
        run = self.capture("pl2303hxn", bits, lines="rotate")
        self.assert_read_live(run, frame, bits)
        # pl2303 took it for an HXN, and so did the program: the HXN's own requests, never the
        # HXD's.
        report = run.report()
        self.assertEqual(report["classic_requests_refused"], 0, "an HXD's request was sent")
        self.assertGreater(report["vendor_writes"], 0, "pl2303 resets an HXN's pipes at open")

    def test_pl2303_read_live_with_late_reports(self):
        # A live path reads no reports: three made 30 ms late change nothing.
        frame, bits = self.frame_and_bits(68)
        run = self.capture("pl2303", bits, lines="rotate",
                           late_report_at=frame_start(bits) + LATE_INTO_FRAME,
                           late_by_us=LATE_REPORTS_BY_US, late_count=LATE_REPORTS,
                           late_every=LATE_REPORTS_EVERY)
        self.assert_read_live(run, frame, bits)
        self.assertEqual(run.report()["late_changes"], LATE_REPORTS)

    def test_pl2303_live_read_refused_at_setup(self):
        # The program then goes by the driver's reports, as for a user without the USB node:
        # the oracle's picture or the failure message.
        frame, bits = self.video_frame_and_bits(69)
        run = self.capture("pl2303", bits, lines="dsr,ri,dcd", high_speed=1,
                           refuse_live_read_at=1)
        status = self.assert_exact_or_failed(run, frame, bits)
        report = run.report()
        print(f"status {status} after {report['pulses']} pulses, "
              f"{report['live_reads_refused']} live reads refused", file=sys.stderr)
        self.assertGreater(report["live_reads_refused"], 0, "the program asked for the live read")
        self.assertEqual(report["status_requests"], 0)
        self.assertLess(report["live_reads_refused"], 100,
                        "and then went by the driver's reports, not a live read a bit")
        self.assertGreater(report["line_reports"], 0)

    def test_pl2303_live_read_refused_while_hunting(self):
        # The live path gives the adapter back in the middle of the noise ahead of the start
        # pattern, and the capture hunts afresh through the driver's reports: said then, with
        # the copy's warning, and the oracle's picture or the failure message.
        frame, bits = self.video_frame_and_bits(72)
        run = self.capture("pl2303", bits, lines="dsr,ri,dcd", high_speed=1,
                           refuse_live_read_at=LIVE_READ_REFUSED_AT)
        status = self.assert_exact_or_failed(run, frame, bits)
        report = run.report()
        print(f"status {status} after {report['pulses']} pulses, {report['status_requests']} "
              f"live reads, {report['live_reads_refused']} refused", file=sys.stderr)
        self.assertEqual(report["status_requests"], LIVE_READ_REFUSED_AT - 1,
                         "read live until the refusal")
        self.assertGreater(report["live_reads_refused"], 0)
        self.assertLess(report["live_reads_refused"], 100,
                        "and then went by the driver's reports, not a live read a bit")
        self.assertGreater(report["line_reports"], 0)
        warning = ("capture: /dev/ttyS0 (pl2303 driver's reports): read through the driver's "
                   "copy of the adapter's line reports: a picture takes many minutes, and may "
                   "(rarely) be damaged without a word; the adapter refused the fast path|")
        if status == "0":
            self.assertEqual(run.value("errors"), warning)
        else:
            # The honest failure says why, after the warning.
            self.assertTrue(run.value("errors").startswith(
                warning + "capture: communication with /dev/ttyS0 failed: "), run.value("errors"))

    def lines_request_refused(self, seed, on_fall):
        """A lines request refused within the pulses queued ahead at the frame's end: a rise,
        so the device takes no edge, or the fall before a rise, so the rise is none. Never status
        0 with another picture."""
        for before_the_end in LINES_REFUSED_BEFORE_THE_END:
            with self.subTest(pulses_before_the_end=before_the_end):
                frame = bytearray(random_frame(seed + before_the_end))
                frame[-ALTERNATING_TAIL_BYTES:] = b"\x55" * ALTERNATING_TAIL_BYTES
                frame, bits = self.frame_and_bits(seed, bytes(frame))
                at = len(bits) - before_the_end
                run = self.capture("pl2303", bits, lines="rotate", refuse_lines_at=at,
                                   refuse_lines_on_fall=int(on_fall))
                status = self.assert_exact_or_failed(run, frame, bits)
                report = run.report()
                print(f"status {status} after {report['pulses']} pulses, the lines request "
                      f"refused at pulse {at}: {report['lines_requests_refused']}",
                      file=sys.stderr)
                self.assertEqual(report["lines_requests_refused"], 1,
                                 f"the run ended at pulse {report['pulses']}, before the "
                                 f"request to refuse at {at}")

    def test_pl2303_lines_request_refused_on_a_rise(self):
        self.lines_request_refused(70, on_fall=False)

    def test_pl2303_lines_request_refused_on_a_fall(self):
        self.lines_request_refused(71, on_fall=True)

    # PL2303 and CDC-ACM: the lines come from the chip's reports, a full interval late at most
    # here (high speed: 125 µs), and one of them made late on purpose LATE_INTO_FRAME bits into the
    # frame.
    def late_options(self, bits, idles=False):
        """A device that holds its bit: the late change is one a rise makes, reported once RTS
        has fallen after the program's wait for it. One that idles while RTS is low: a fall's,
        reported once RTS rises again, after the program's wait for it."""
        late_at = frame_start(bits) + LATE_INTO_FRAME
        options = dict(high_speed=1, report_delay_us=125, late_report_at=late_at,
                       late_until_rts_moves=1, unplug_at=late_at + UNPLUG_AFTER_LATE)
        if idles:
            options.update(idle_while_rts_low=0, late_on_fall=1)
        return options

    @staticmethod
    def late_report(report):
        """What became of the report made late, as the adapter saw it (-1: not at all)."""
        return (f"the late change at pulse {report['late_change_at']}; RTS stood "
                f"{report['late_stood_us']} us after it, and its report went out "
                f"{report['late_out_us']} us after it")

    def assert_late_caught(self, run, frame, bits):
        """A report that comes after the program's wait for it, before the next edge, ends the
        capture at that bit. The capture may also end sooner, when a report came later than its
        bound on a busy machine, but never with status 0 and another picture. On a busy machine
        such a report among the start pattern's bits may also cost the program the pattern: it
        then hunts on past this stream's one frame until the adapter is pulled out."""
        status = self.assert_exact_or_failed(run, frame, bits)
        report = run.report()
        late_at = frame_start(bits) + LATE_INTO_FRAME
        print(f"status {status} after {report['pulses']} pulses; {self.late_report(report)}",
              file=sys.stderr)
        if report["late_change_at"] < 0:
            self.assertEqual(status, "255")
            self.assertLess(report["pulses"], late_at)
        elif report["unplugged"]:
            print("pulled out: the program was still hunting at the late report, or it went by "
                  "unseen", file=sys.stderr)
        else:
            self.assertEqual(status, "255", "a report after the program's wait was not caught")
            self.assertEqual(report["pulses"], report["late_change_at"])

    def assert_silent_run_caught(self, run, frame, bits):
        """With the bit moving from line to line, only a 0 after a 0 leaves the lines as they
        were: a run of seventeen 0s brings no report for sixteen bits, as reports held back
        would, and must end the capture by its end, unless the program was still hunting then
        (see assert_late_caught)."""
        run_end = silent_run_end(bits)
        status = self.assert_exact_or_failed(run, frame, bits)
        print(f"status {status} after {run.report()['pulses']} pulses; the run of 0s complete "
              f"at pulse {run_end}", file=sys.stderr)
        if run.report()["unplugged"]:
            print("pulled out: the program was still hunting at the run of 0s", file=sys.stderr)
            return
        self.assertEqual(status, "255", "sixteen silent bits of the frame did not end it")
        self.assertLessEqual(run.report()["pulses"], run_end)

    # PL2303 (by a user without access to its USB node) and CDC-ACM, through the driver's copy:
    # frames of video levels, so that only what each test puts there (or a report the machine
    # made late) ends the capture.
    def test_pl2303_holds_its_bit(self):
        frame, bits = self.video_frame_and_bits(54)
        run = self.capture("pl2303", bits, as_user=True, lines="dsr,ri,dcd",
                           **self.late_options(bits))
        self.assert_late_caught(run, frame, bits)

    def test_pl2303_shows_it_only_while_rts_is_asserted(self):
        frame, bits = self.video_frame_and_bits(55)
        run = self.capture("pl2303", bits, as_user=True, lines="dsr,ri,dcd",
                           **self.late_options(bits, idles=True))
        self.assert_late_caught(run, frame, bits)

    def test_pl2303_reports_at_once(self):
        frame, bits = self.video_frame_and_bits(56, frame_with_zeros(56))
        run = self.capture("pl2303", bits, as_user=True, lines="dsr,ri,dcd", high_speed=1,
                           unplug_at=silent_run_end(bits) + UNPLUG_AFTER_LATE)
        self.assert_silent_run_caught(run, frame, bits)

    def test_cdc_acm_holds_its_bit(self):
        frame, bits = self.video_frame_and_bits(57)
        run = self.capture("cdc-acm", bits, lines="dsr,ri,dcd", **self.late_options(bits))
        self.assert_late_caught(run, frame, bits)

    def test_cdc_acm_shows_it_only_while_rts_is_asserted(self):
        frame, bits = self.video_frame_and_bits(58)
        run = self.capture("cdc-acm", bits, lines="dsr,ri,dcd",
                           **self.late_options(bits, idles=True))
        self.assert_late_caught(run, frame, bits)

    def test_cdc_acm_reports_at_once(self):
        frame, bits = self.video_frame_and_bits(59, frame_with_zeros(59))
        run = self.capture("cdc-acm", bits, lines="dsr,ri,dcd", high_speed=1,
                           unplug_at=silent_run_end(bits) + UNPLUG_AFTER_LATE)
        self.assert_silent_run_caught(run, frame, bits)

    def test_ch340_sigalrm_mid_frame(self):
        """SIGALRM mid-frame on the CH340's live path: the old picture kept, RTS low, and the
        adapter back with its driver, its tty there when the program has ended."""
        frame, bits = self.frame_and_bits(72, noise_bits=0)
        mark = frame_start(bits) + 8 * FRAME_BYTES // 4
        scenario = f"""load_usb_serial /dev/ttyUSB0 && port_at_ttyS0 /dev/ttyUSB0
old=$(put_old_picture)
result old "$old"
( word=$(wait_for_host); kill -ALRM $(pidof capture) ) &
capture --timeout 60 > /tmp/out
result status $?
result out "$(od -An -tx1 /tmp/out | tr -d ' \\n')"
result tty_after "$(ls /dev/ttyUSB0 2>/dev/null)"
result picture "$(digest output.bmp)"
result listing "$(listing)"
"""
        adapter = dict(program=OPTIONS.usb_serial, chip="ch340", lines="rotate", mark_at=mark)
        run = self.boot(scenario, stream=bits, adapter=adapter, on_mark="kill", timeout=BOOT_LIMIT)
        self.assertEqual(run.value("status"), "142", run.console[-2000:])
        self.assertEqual(run.value("out"), "")
        self.assertEqual(run.value("picture"), run.value("old"), "the old picture is kept")
        self.assertEqual(run.value("listing"), "output.bmp")
        self.assertEqual(run.value("tty_after"), "/dev/ttyUSB0", "the driver is back")
        report = run.report()
        self.assertEqual(report["rts_at_exit"], 0)
        self.assertTrue(mark <= report["pulses"] < len(bits), report["pulses"])

    def pulled_out_mid_frame(self, chip, seed, as_user=False):
        copy = chip == "cdc-acm" or as_user
        frame = video_frame(seed) if copy else random_frame(seed)
        bits = ds.clean(frame, noise_bits=HUNT_NOISE_BITS if copy else 0, seed=seed, idle=IDLE)
        unplug = frame_start(bits) + (UNPLUG_INTO_FRAME if copy else 8 * FRAME_BYTES // 3)
        run = self.capture(chip, bits, as_user=as_user, lines="dsr", high_speed=1,
                           unplug_at=unplug)
        self.assert_ended(run, bits)
        self.assert_kept_old_picture(run, PORT_LOST)
        report = run.report()
        print(f"after {report['pulses']} pulses, pulled out at {unplug}: {report['unplugged']}",
              file=sys.stderr)
        if copy and report["unplugged"] == 0:
            # Through the driver's copy the capture may end sooner, with the same message, when
            # a report came later than its bound (on a busy machine): never after the unplug.
            self.assertLess(report["pulses"], unplug)
            return
        self.assertEqual(report["unplugged"], 1)
        self.assertEqual(report["pulses"], unplug)

    def test_ch340_series_through_one_take_over(self):
        frame, bits = self.frame_and_bits(121)
        tty = TTY["ch340"]
        run = self.boot(series_scenario(f"load_usb_serial {tty} && port_at_ttyS0 {tty}\n", tty, 2,
                                        USB_SERIAL_CAPTURE_LIMIT),
                        stream=bits, timeout=USB_SERIAL_BOOT_LIMIT,
                        adapter=dict(program=OPTIONS.usb_serial, chip="ch340", lines="rotate",
                                     frames=0))
        self.assert_series(run, frame, 2)

    def test_pl2303_pulled_out_mid_frame(self):
        self.pulled_out_mid_frame("pl2303", 60, as_user=True)

    def test_pl2303_read_live_pulled_out_mid_frame(self):
        self.pulled_out_mid_frame("pl2303", 64)

    def test_ch340_pulled_out_mid_frame(self):
        self.pulled_out_mid_frame("ch340", 61)

    def test_cp2102_pulled_out_mid_frame(self):
        self.pulled_out_mid_frame("cp2102", 62)

    def test_cdc_acm_pulled_out_mid_frame(self):
        self.pulled_out_mid_frame("cdc-acm", 63)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--guest", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--expected-bitmap", required=True)
    parser.add_argument("--ftdi")
    parser.add_argument("--usb-serial")
    parser.add_argument("--share", default="1/1",
                        help="K/N: of the refused set-up requests, take every Nth from the Kth")
    OPTIONS, rest = parser.parse_known_args()
    for path in (os.path.join(OPTIONS.guest, "initramfs.cpio.gz"), OPTIONS.device,
                 OPTIONS.expected_bitmap):
        if not os.path.isfile(path):
            sys.exit(f"vm: {path} is missing; build it first")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Black-box tests of a capture build, run as a user's machine runs it: the unmodified binary,
its real system calls, and the emulated device on an isolated /dev/ttyS0.

    blackbox.py --build native|wine --capture BIN --device LIB --expected-bitmap TOOL

The pictures a run must leave are worked out by the MPFR oracle (expected_bitmap), never taken
from a run.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unicodedata
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "emulator"))
import device_stream as ds  # noqa: E402

RUNNER = os.path.join(ROOT, "emulator", "run_isolated.py")
WINE = "/usr/lib/wine/wine64"
# From wine64's own dependency, libwine: /usr/bin/wineserver comes only with the wine package.
WINESERVER = "/usr/lib/wine/wineserver"
OPEN_FAILED = "COMポートのオープンに失敗しました".encode("shift_jis")
WRITE_FAILED = "output.bmpの書き込みに失敗しました".encode("shift_jis")
PORT_LOST = "COMポートとの通信に失敗しました".encode("shift_jis")
FRAME_BYTES = 13824
START_BITS = 100 + 65 + 16
WAITING = "デバイスからの開始信号を待っています: "
WAITING_END = " (Ctrl+Cで中止)"
RECEIVING = "画像を受信しています: "
OPTIONS = None


class Run:
    def __init__(self, status, output, errors, reports):
        self.status, self.output, self.errors, self.reports = status, output, errors, reports

    def report(self):
        if len(self.reports) != 1:
            raise AssertionError(f"expected one device report, found {len(self.reports)}")
        return self.reports[0]


def message(text):
    """A message as the build prints it."""
    if OPTIONS.build == "wine":
        return text + b"\r\n"  # Wine's standard output is in text mode
    return text.decode("shift_jis").encode("utf-8") + b"\n"


class Screen:
    """What a terminal one line high shows after `data`: the text of the line at each carriage
    return that ends a non-blank one (`shown`), the line at the end and the cursor's column.
    Besides text and carriage returns it knows the few sequences Wine's console writes to a Unix
    terminal; anything else fails the test."""

    def __init__(self, data):
        self.shown, cells, column = [], [], 0
        text = data.decode("utf-8")
        line = lambda: "".join(cells).rstrip(" ")
        i = 0
        while i < len(text):
            c = text[i]
            i += 1
            if c == "\r":
                if line():
                    self.shown.append(line())
                column = 0
            elif c == "\x1b":
                end = i + 1
                while not ("@" <= text[end] <= "~"):
                    end += 1
                params, final = text[i + 1:end], text[end]
                if text[i] != "[":
                    raise AssertionError(f"unexpected escape {text[i:end + 1]!r}")
                i = end + 1
                if params == "?25":
                    continue  # the cursor hidden while Wine draws
                count = int(params or "1")
                if final == "K" and params == "":
                    del cells[column:]
                elif final == "C":
                    column += count
                elif final == "G":
                    column = count - 1
                else:
                    raise AssertionError(f"unexpected sequence ESC[{params}{final}")
            elif ord(c) < 0x20 or ord(c) == 0x7F:
                raise AssertionError(f"control character {c!r} on the terminal")
            else:
                width = 2 if unicodedata.east_asian_width(c) in "WF" else 1
                cells.extend(" " * (column + width - len(cells)))
                cells[column] = c
                if width == 2:
                    cells[column + 1] = ""
                column += width
        self.final, self.column = line(), column


def random_frame(seed):
    return random.Random(seed).randbytes(FRAME_BYTES)


def edge_frame():
    """Groups cycling through the worked colour values and the clamping extremes."""
    groups = [(128, 0, 128, 255), (255, 255, 255, 0), (0, 0, 0, 100), (128, 128, 128, 128),
              (100, 200, 180, 0), (235, 0, 67, 0), (53, 0, 153, 255), (0, 255, 255, 0)]
    return b"".join(bytes(groups[i % len(groups)]) for i in range(FRAME_BYTES // 4))


def bright_top_frame():
    return bytes(255 if i < 192 and i % 2 else 0 if i % 2 else 128 for i in range(FRAME_BYTES))


class Capture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="capture-blackbox-")
        if OPTIONS.build == "wine":
            cls.prefix = os.path.join(cls.scratch, "wineprefix")
            cls.end_wineserver()
            status = subprocess.call(cls.isolated([WINE, "wineboot", "--init"]),
                                     env=cls.environment({}), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, timeout=300)
            cls.end_wineserver()
            assert status == 0, "wineboot failed"
            # Wine's console turns the program's Shift_JIS into the terminal's encoding only under
            # a Japanese locale; one made here, so that the machine's own are left alone.
            cls.locales = os.path.join(cls.scratch, "locales")
            os.mkdir(cls.locales)
            subprocess.check_call(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                                   os.path.join(cls.locales, "ja_JP.UTF-8")])

    @classmethod
    def tearDownClass(cls):
        if OPTIONS.build == "wine":
            cls.end_wineserver()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def environment(cls, settings):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("EMULATED_DEVICE_") and k != "CAPTURE_PORT"}
        env.update(settings)
        if OPTIONS.build == "wine":
            env.update(WINEPREFIX=cls.prefix, WINEDEBUG="-all")
        return env

    @classmethod
    def end_wineserver(cls):
        # A wineserver outlives its program, and keeps the namespace it was started in.
        env = cls.environment({})
        subprocess.call([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.call([WINESERVER, "-w"], env=env, stderr=subprocess.DEVNULL)

    @classmethod
    def isolated(cls, command, port="pty", port_at="/dev/ttyS0"):
        return [sys.executable, RUNNER, "--device", OPTIONS.device, "--port", port,
                "--port-at", port_at, "--"] + command

    def capture_command(self, args=()):
        if OPTIONS.build == "wine":
            # The wineserver is started first, apart: it would write its own noise to the
            # program's standard error, which must stay the program's alone.
            return (["sh", "-c", '"$0" -p3 2>/dev/null </dev/null >/dev/null && exec "$@"',
                     WINESERVER, WINE, OPTIONS.capture] + list(args))
        return [OPTIONS.capture] + list(args)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.scratch)  # where the capture runs
        self.state = tempfile.mkdtemp(dir=self.scratch)  # the stream, the reports, the oracle's

    def run_capture(self, stream="", tail=0, lines=None, kill_at=None, fail_at=None, port="pty",
                    port_at="/dev/ttyS0", setting=None, args=(), script=None, timeout=120,
                    expect_timeout=False, errors="pipe"):
        """One isolated run in self.dir. `script`, if given, is a shell script run in the
        namespace with the capture command as "$@". Standard error goes to `errors`: a pipe, a
        file or a terminal (a pty), and what arrives there is kept."""
        stream_file = os.path.join(self.state, "stream.bits")
        with open(stream_file, "w") as f:
            f.write(stream)
        for name in os.listdir(self.state):
            if name.startswith("report.") or name == "ready":
                os.unlink(os.path.join(self.state, name))
        settings = {"EMULATED_DEVICE_STREAM": stream_file, "EMULATED_DEVICE_TAIL": str(tail),
                    "EMULATED_DEVICE_REPORT": os.path.join(self.state, "report"),
                    "EMULATED_DEVICE_READY": os.path.join(self.state, "ready"),
                    "BLACKBOX_STATE": self.state}
        if lines:
            settings["EMULATED_DEVICE_LINES"] = lines
        if kill_at is not None:
            settings["EMULATED_DEVICE_KILL_AT"] = str(kill_at)
        if fail_at is not None:
            settings["EMULATED_DEVICE_FAIL_AT"] = str(fail_at)
        if setting is not None:
            settings["CAPTURE_PORT"] = setting
        command = self.capture_command(args)
        if script is not None:
            command = ["sh", "-c", script, "sh"] + command
        if errors == "pty" and OPTIONS.build == "wine":
            settings.update(LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8", LOCPATH=self.locales)
        if OPTIONS.build == "wine":
            self.end_wineserver()
        error_sink, terminal, on_terminal = subprocess.PIPE, None, []
        if errors == "file":
            error_sink = open(os.path.join(self.state, "errors"), "w+b")
        elif errors == "pty":
            terminal, error_sink = os.openpty()
            reader = threading.Thread(target=self.drain, args=(terminal, on_terminal))
            reader.start()
        process = subprocess.Popen(self.isolated(command, port, port_at), cwd=self.dir,
                                   env=self.environment(settings), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=error_sink,
                                   start_new_session=True)
        try:
            output, error_output = process.communicate(timeout=timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, error_output = process.communicate()
            timed_out = True
        finally:
            if OPTIONS.build == "wine":
                self.end_wineserver()
            if errors == "file":
                error_sink.seek(0)
                error_output = error_sink.read()
                error_sink.close()
            elif errors == "pty":
                os.close(error_sink)
                reader.join(10)
                os.close(terminal)
                error_output = b"".join(on_terminal)
        self.assertEqual(timed_out, expect_timeout, "run timed out" if timed_out else "run ended")
        found = []
        for name in sorted(os.listdir(self.state)):
            if name.startswith("report."):
                with open(os.path.join(self.state, name)) as f:
                    found.append({k: int(v) for k, v in (line.split() for line in f)})
        if errors != "pty" and not expect_timeout:
            self.assertEqual(error_output, b"", "standard error is no terminal: nothing goes there")
        return Run(process.returncode, output, error_output, found)

    @staticmethod
    def drain(terminal, into):
        while True:
            try:
                data = os.read(terminal, 4096)
            except OSError:  # EIO: the last program holding the terminal has ended
                return
            if not data:
                return
            into.append(data)

    def expected(self, frame):
        frame_file = os.path.join(self.state, "frame.uyvy")
        with open(frame_file, "wb") as f:
            f.write(frame)
        out = os.path.join(self.state, "expected.bmp")
        subprocess.check_call([OPTIONS.expected_bitmap, frame_file, out])
        with open(out, "rb") as f:
            return f.read()

    def picture(self, name="output.bmp"):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def put_old_picture(self):
        old = random.Random(7).randbytes(20790)
        with open(os.path.join(self.dir, "output.bmp"), "wb") as f:
            f.write(old)
        return old

    def assert_captured(self, run, frame, bits):
        self.assertEqual(run.status, 0)
        self.assertEqual(run.output, b"")
        picture = self.picture()
        self.assertEqual(len(picture), 20790)
        self.assertTrue(picture == self.expected(frame), "picture differs from the oracle's")
        self.assertEqual(os.listdir(self.dir), ["output.bmp"])
        report = run.report()
        self.assertEqual(report["pulses"], len(bits), "clock pulses")
        self.assertEqual(report["dtr_changes"], 0)
        self.assertEqual(report["rts_at_exit"], 0)
        self.assertEqual(report["unsampled_pulses"], 0)
        if OPTIONS.build == "native":
            # Three calls a bit, and the one that lowers RTS after opening.
            self.assertEqual(report["rts_raises"], len(bits))
            self.assertEqual(report["status_reads"], len(bits))
            self.assertEqual(report["rts_lowers"], len(bits) + 1)
            self.assertEqual(report["line_sets"], 0)
            self.assertEqual(report["low_reads"], 0)

    def clear(self):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))

    # Pictures and streams.

    def test_frames_give_the_oracles_pictures(self):
        with open(os.path.join(ROOT, "emulator", "test_card.uyvy"), "rb") as f:
            card = f.read()
        for name, frame in [("random", random_frame(1)), ("colour edges", edge_frame()),
                            ("bright top line", bright_top_frame()), ("test card", card)]:
            with self.subTest(frame=name):
                self.clear()
                bits = ds.clean(frame)
                self.assert_captured(self.run_capture(bits), frame, bits)
                if name == "bright top line":
                    self.assertEqual(self.picture()[-288:], bytes([255, 249, 255] * 96))

    def test_stream_shapes(self):
        frame = random_frame(2)
        data = ds.frame_bits(frame)
        decoy = ds.frame_bits(bytes([0x55]) * FRAME_BYTES)
        shapes = {
            "noise first": ds.noise(3000, 5) + ds.start_pattern() + data,
            "99 ones then a zero": ds.run(1, 99) + ds.run(0, 65) + "1" + ds.run(0, 65) +
                                   ds.run(1, 16) + decoy + ds.start_pattern() + data,
            "ones past the hundredth": ds.start_pattern(ones=321) + data,
            "64 zeros then a one": ds.run(1, 100) + ds.run(0, 64) + "1" + ds.start_pattern(ones=0) +
                                   data,
            "gap longer than 65": ds.run(1, 100) + ds.run(0, 65 + 16 + 8) + data[8:],
            "skipped bits all ones": ds.start_pattern(skipped="1" * 16) + data,
        }
        for name, bits in shapes.items():
            with self.subTest(shape=name):
                self.clear()
                expected = frame if name != "gap longer than 65" else b"\0" + frame[1:]
                self.assert_captured(self.run_capture(bits, tail=1), expected, bits)

    def test_data_on_each_status_line(self):
        frame = random_frame(3)
        bits = ds.clean(frame, noise_bits=200)
        for lines in ["cts", "dsr", "ri", "dcd", "all", "rotate"]:
            with self.subTest(lines=lines):
                self.clear()
                self.assert_captured(self.run_capture(bits, lines=lines), frame, bits)

    def test_arguments_change_nothing(self):
        frame = random_frame(4)
        bits = ds.clean(frame)
        self.assert_captured(self.run_capture(bits, args=["--port", "COM2", "-o", "x.bmp"]),
                             frame, bits)

    def test_replaces_an_existing_picture(self):
        self.put_old_picture()
        frame = random_frame(8)
        bits = ds.clean(frame)
        self.assert_captured(self.run_capture(bits), frame, bits)

    def test_port_named_by_the_setting(self):
        frame = random_frame(12)
        bits = ds.clean(frame)
        if OPTIONS.build == "wine":
            # COM12 is whatever the prefix's dosdevices/com12 names: the port, at /dev/ttyS4.
            link = os.path.join(self.prefix, "dosdevices", "com12")
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink("/dev/ttyS4", link)
            named, missing = "COM12", "COM9"
        else:
            named, missing = "/dev/ttyS4", "/dev/ttyS9"
        with self.subTest(port=named):
            self.assert_captured(self.run_capture(bits, port_at="/dev/ttyS4", setting=named),
                                 frame, bits)
        with self.subTest(setting="empty"):
            self.clear()
            self.assert_captured(self.run_capture(bits, setting=""), frame, bits)
        with self.subTest(port=missing):
            self.clear()
            old = self.put_old_picture()
            # The first port is there, but the setting names another, which is not.
            run = self.run_capture(bits, setting=missing)
            self.assertEqual((run.status, run.output), (255, message(OPEN_FAILED)))
            self.assertEqual(self.picture(), old)
            self.assertEqual(run.reports, [])

    # Faults.

    def test_no_port(self):
        old = self.put_old_picture()
        run = self.run_capture(port="none")
        self.assertEqual((run.status, run.output), (255, message(OPEN_FAILED)))
        self.assertEqual(self.picture(), old)

    def test_port_that_is_not_a_serial_device(self):
        for port in ["null", "file"]:
            with self.subTest(port=port):
                old = self.put_old_picture()
                run = self.run_capture(port=port)
                # Wine opens COM1 on whatever stands at /dev/ttyS0; the first line call on it
                # then fails.
                said = PORT_LOST if OPTIONS.build == "wine" else OPEN_FAILED
                self.assertEqual((run.status, run.output), (255, message(said)))
                self.assertEqual(self.picture(), old)
                self.assertEqual(os.listdir(self.dir), ["output.bmp"])

    def test_port_held_by_a_running_capture(self):
        if OPTIONS.build == "wine":
            self.skipTest("Wine does not open a serial port exclusively")
        old = self.put_old_picture()
        script = ('"$@" & first=$!; while [ ! -e "$EMULATED_DEVICE_READY" ]; do sleep 0.02; done; '
                  'cd "$BLACKBOX_STATE"; started=$(date +%s%N); "$@" > second.out; '
                  'echo $? > second.status; '
                  'echo $(( ($(date +%s%N) - started) / 1000000 )) > second.ms; '
                  'kill -9 $first')
        run = self.run_capture(stream="", script=script)
        with open(os.path.join(self.state, "second.out"), "rb") as f:
            self.assertEqual(f.read(), message(OPEN_FAILED))
        with open(os.path.join(self.state, "second.status")) as f:
            self.assertEqual(f.read().strip(), "255")
        with open(os.path.join(self.state, "second.ms")) as f:
            self.assertLess(int(f.read()), 5000, "the second run must fail at once")
        self.assertEqual(run.output, b"")  # the first, waiting, printed nothing
        self.assertEqual(self.picture(), old)

    def test_lost_port_is_reported_and_keeps_the_old_picture(self):
        frame = random_frame(9)
        bits = ds.noise(400, 9) + ds.start_pattern() + ds.frame_bits(frame)
        idle = bits.index("1" * 100) + 100
        gap = bits.index("0" * 65, idle) + 65
        phases = {"idle hunt": 150, "gap hunt": idle + 20,
                  "mid-frame": gap + 16 + 8 * FRAME_BYTES // 2 + 5}
        self.assertLess(phases["idle hunt"], idle)
        for phase, edge in phases.items():
            with self.subTest(phase=phase):
                self.clear()
                old = self.put_old_picture()
                run = self.run_capture(bits, fail_at=edge, timeout=60)
                self.assertEqual((run.status, run.output), (255, message(PORT_LOST)))
                self.assertEqual(self.picture(), old)
                self.assertEqual(os.listdir(self.dir), ["output.bmp"])
                report = run.report()
                self.assertEqual(report["pulses"], edge, "clocking stops at the lost port")
                self.assertGreater(report["failed_calls"], 0)

    def test_links_at_temporary_names_are_not_followed(self):
        precious = os.path.join(self.state, "precious")
        with open(precious, "wb") as f:
            f.write(b"not a picture")
        planted = {"output.bmp.tmp": precious, "output.bmp.000000000000.tmp": precious,
                   "output.bmp.ffffffffffff.tmp": os.path.join(self.state, "not-yet")}
        for name, target in planted.items():
            os.symlink(target, os.path.join(self.dir, name))
        with open(os.path.join(self.dir, "output.bmp.0123456789ab.tmp"), "wb") as f:
            f.write(b"stale")  # left by a run that was cut off
        frame = random_frame(10)
        run = self.run_capture(ds.clean(frame))
        self.assertEqual((run.status, run.output), (0, b""))
        self.assertTrue(self.picture() == self.expected(frame), "picture differs from the oracle's")
        with open(precious, "rb") as f:
            self.assertEqual(f.read(), b"not a picture")
        self.assertFalse(os.path.exists(os.path.join(self.state, "not-yet")))
        self.assertEqual(sorted(os.listdir(self.dir)),
                         sorted(list(planted) + ["output.bmp", "output.bmp.0123456789ab.tmp"]))
        for name in planted:
            self.assertTrue(os.path.islink(os.path.join(self.dir, name)))

    def test_capture_killed_mid_frame_keeps_the_old_picture(self):
        old = self.put_old_picture()
        frame = random_frame(5)
        run = self.run_capture(ds.clean(frame), kill_at=START_BITS + 8 * FRAME_BYTES // 2)
        self.assertEqual(run.status, 128 + signal.SIGKILL)
        self.assertEqual(run.output, b"")
        self.assertEqual(self.picture(), old)
        self.assertEqual(os.listdir(self.dir), ["output.bmp"])

    def test_read_only_directory_keeps_the_old_picture(self):
        old = self.put_old_picture()
        script = ('mount --bind "$PWD" "$PWD" && mount -o remount,bind,ro "$PWD" && cd "$PWD" && '
                  '"$@"')
        run = self.run_capture(ds.clean(random_frame(6)), script=script)
        self.assertNotEqual(run.status, 0)
        self.assertEqual(run.output, message(WRITE_FAILED))
        self.assertEqual(self.picture(), old)
        self.assertEqual(os.listdir(self.dir), ["output.bmp"])
        self.assertEqual(run.report()["rts_at_exit"], 0)

    def test_full_disk_keeps_the_old_picture(self):
        old = self.put_old_picture()
        shutil.copy(os.path.join(self.dir, "output.bmp"), os.path.join(self.state, "old.bmp"))
        # A disk with room for the old picture and a page more: the new one cannot be written.
        script = ('mount -t tmpfs -o size=28k tmpfs "$PWD" && cd "$PWD" && '
                  'cp "$BLACKBOX_STATE/old.bmp" output.bmp && "$@"; status=$?; '
                  'cmp -s output.bmp "$BLACKBOX_STATE/old.bmp" && echo kept > "$BLACKBOX_STATE/verdict"; '
                  'ls -A > "$BLACKBOX_STATE/listing"; exit $status')
        run = self.run_capture(ds.clean(random_frame(7)), script=script)
        self.assertNotEqual(run.status, 0)
        self.assertEqual(run.output, message(WRITE_FAILED))
        with open(os.path.join(self.state, "verdict")) as f:
            self.assertEqual(f.read().strip(), "kept")
        with open(os.path.join(self.state, "listing")) as f:
            self.assertEqual(f.read().split(), ["output.bmp"])
        self.assertEqual(run.report()["rts_at_exit"], 0)

    def test_silent_device_keeps_the_run_waiting(self):
        old = self.put_old_picture()
        run = self.run_capture(stream="", tail=0, timeout=8 if OPTIONS.build == "wine" else 3,
                               expect_timeout=True)
        self.assertEqual(run.output, b"")
        self.assertEqual(self.picture(), old)
        self.assertEqual(os.listdir(self.dir), ["output.bmp"])

    # What a person at a terminal sees on standard error.

    def assert_status_lines(self, screen, shows_progress, port="/dev/ttyS0"):
        if OPTIONS.build == "wine" and port == "/dev/ttyS0":
            port = "COM1"
        self.assertGreater(len(screen.shown), 0, "no status line")
        self.assertEqual(screen.shown[0], WAITING + port + WAITING_END)
        percents = []
        for line in screen.shown[1:]:
            self.assertTrue(line.startswith(RECEIVING), line)
            self.assertRegex(line, r"\[[#-]{20}\] +[0-9]+%$")
            percents.append(int(line.rsplit(" ", 1)[1].rstrip("%")))
        self.assertEqual(percents, sorted(set(percents)), "progress only moves forward")
        if shows_progress:
            # At 0 % at once, then a few times a second: a run here lasts well under a second.
            self.assertEqual(percents[:1], [0])
        else:
            self.assertEqual(percents, [])
        return percents

    def test_status_line_on_a_terminal(self):
        frame = random_frame(13)
        # The device stays silent a while before its start pattern.
        bits = ds.run(0, 150000) + ds.clean(frame)
        run = self.run_capture(bits, errors="pty")
        self.assert_captured(run, frame, bits)
        screen = Screen(run.errors)
        self.assert_status_lines(screen, shows_progress=True)
        self.assertEqual((screen.final, screen.column), ("", 0), "the line is gone at the end")

    def test_status_line_is_gone_after_each_failure(self):
        frame = random_frame(14)
        bits = ds.clean(frame)
        mid_frame = START_BITS + 8 * FRAME_BYTES // 2
        read_only = ('mount --bind "$PWD" "$PWD" && mount -o remount,bind,ro "$PWD" && '
                     'cd "$PWD" && "$@"')
        cases = [("port lost mid-frame", dict(fail_at=mid_frame), PORT_LOST, True),
                 ("picture not written", dict(script=read_only), WRITE_FAILED, True),
                 ("no port", dict(port="none"), OPEN_FAILED, False)]
        for name, how, said, opened in cases:
            with self.subTest(name):
                self.clear()
                old = self.put_old_picture()
                run = self.run_capture(bits, errors="pty", **how)
                self.assertEqual((run.status, run.output), (255, message(said)))
                self.assertEqual(self.picture(), old)
                screen = Screen(run.errors)
                if opened:
                    self.assert_status_lines(screen, shows_progress=True)
                else:
                    self.assertEqual(screen.shown, [])
                self.assertEqual((screen.final, screen.column), ("", 0))

    def test_status_line_waits_with_a_silent_device(self):
        port, setting = ("/dev/ttyS4", "COM12") if OPTIONS.build == "wine" else ("/dev/ttyS4",) * 2
        if OPTIONS.build == "wine":
            link = os.path.join(self.prefix, "dosdevices", "com12")
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink("/dev/ttyS4", link)
        run = self.run_capture(stream="", timeout=8 if OPTIONS.build == "wine" else 3,
                               expect_timeout=True, errors="pty", port_at=port, setting=setting)
        self.assertEqual(run.output, b"")
        screen = Screen(run.errors)
        self.assertEqual(screen.final, WAITING + setting + WAITING_END, "still waiting")

    def test_standard_error_a_file_gets_nothing(self):
        frame = random_frame(15)
        bits = ds.clean(frame)
        with self.subTest("captured"):
            run = self.run_capture(bits, errors="file")
            self.assert_captured(run, frame, bits)
        with self.subTest("port lost"):
            self.clear()
            run = self.run_capture(bits, errors="file", fail_at=START_BITS + 1000)
            self.assertEqual((run.status, run.output), (255, message(PORT_LOST)))
        with self.subTest("no port"):
            run = self.run_capture(bits, errors="file", port="none")
            self.assertEqual((run.status, run.output), (255, message(OPEN_FAILED)))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", choices=["native", "wine"], required=True)
    parser.add_argument("--capture", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--expected-bitmap", required=True)
    OPTIONS, rest = parser.parse_known_args()
    for path in (OPTIONS.capture, OPTIONS.device, OPTIONS.expected_bitmap):
        if not os.path.isfile(path):
            sys.exit(f"blackbox: {path} is missing; build it first")
    if OPTIONS.build == "wine" and not (os.path.exists(WINE) and os.path.exists(WINESERVER)):
        sys.exit("blackbox: wine64 is not installed (scripts/install-deps wine64)")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

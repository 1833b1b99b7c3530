#!/usr/bin/env python3
"""The real program's --preview under a pseudo-terminal, against the emulated device sending a
series of frames, its screen read through pyte's terminal emulator: the cells' colours are the
pixels the MPFR oracle gives the frame shown, Enter saves that frame, q or Esc ends with status
0, Ctrl+C with 130, Ctrl+Z stops it with the terminal given back until it goes on; the terminal's
modes and main screen as they were after every end; refused without a terminal.

    preview_capture.py --capture BIN --device LIB --expected-bitmap BIN

Each run goes through emulator/run_isolated.py, as blackbox.py's do, under a small job-control
shell (JOB_SHELL) that gives the program the terminal as its foreground job and reports a stop, or
under a real interactive bash (BASH), whose fg puts its own modes back before it continues a job.
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from preview_terminal import ALTERNATE, CURSOR_SHOWN, BEFORE, Pty, screen_after  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "emulator"))
import device_stream as ds  # noqa: E402

RUNNER = os.path.join(ROOT, "emulator", "run_isolated.py")
OPTIONS = None
WAIT_S = 20

# As a shell with job control runs a command: its own process group, the terminal's foreground;
# a stop is reported in the file STOPPED, and the job goes on (SIGCONT, the terminal its again)
# once GO exists. Ends with the job's status, 128 + N for a signal.
JOB_SHELL = r"""
import os, signal, sys, time
stopped, go = sys.argv[1], sys.argv[2]
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
os.setsid()
import fcntl, termios
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execvp(sys.argv[3], sys.argv[3:])
os.setpgid(pid, pid)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.tcsetpgrp(0, os.getpgrp())
        open(stopped, "w").close()
        while not os.path.exists(go):
            time.sleep(0.01)
        os.tcsetpgrp(0, pid)
        os.killpg(pid, signal.SIGCONT)
        continue
    sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
"""

# A real interactive bash on the terminal, its controlling one, as a person's: job control, its
# own modes put back at each prompt and before fg continues a job.
BASH = r"""
import fcntl, os, sys, termios
os.setsid()
with open(sys.argv[1], "w") as f:
    f.write(str(os.getpid()))
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
"""


def random_frame(seed):
    generator = random.Random(seed)
    return bytes(generator.randrange(256) for _ in range(96 * 72 * 2))


class PreviewCapture(unittest.TestCase):
    def setUp(self):
        self.pty = None
        self.bash = None
        self.dir = tempfile.mkdtemp()
        self.state = tempfile.mkdtemp()
        self.frame = random_frame(40)

    def oracle(self, k):
        """The bitmap the oracle gives frame k of the series."""
        source = os.path.join(self.state, f"frame{k}.uyvy")
        with open(source, "wb") as f:
            f.write(ds.series_frame(self.frame, k))
        out = os.path.join(self.state, f"expected{k}.bmp")
        subprocess.check_call([OPTIONS.expected_bitmap, source, out])
        with open(out, "rb") as f:
            return f.read()

    def cells(self, bitmap):
        """The cells the frame must give: (upper pixel, lower pixel) as pyte's hex colours."""
        pixels = bitmap[54:]

        def colour(row, column):
            at = (71 - row) * 288 + column * 3  # bottom-up, blue first
            return f"{pixels[at + 2]:02x}{pixels[at + 1]:02x}{pixels[at]:02x}"

        return [[(colour(2 * row, column), colour(2 * row + 1, column)) for column in range(96)]
                for row in range(36)]

    def shows(self, screen, cells):
        if ALTERNATE not in screen.mode:
            return False
        return all((screen.buffer[row][column].data, screen.buffer[row][column].fg,
                    screen.buffer[row][column].bg) == ("\u2580",) + cells[row][column]
                   for row in range(36) for column in range(96))

    def start(self, frames, args=(), columns=96, rows=37, stdin_terminal=True, idle=0,
              typed_first=b"", shell="job", preview=True):
        stream = os.path.join(self.state, "stream.bits")
        with open(stream, "w") as f:
            f.write(ds.clean(self.frame, noise_bits=50, idle=idle))
        self.stopped = os.path.join(self.state, "stopped")
        self.go = os.path.join(self.state, "go")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("EMULATED_DEVICE_") and not k.startswith("CAPTURE_")}
        env.update(EMULATED_DEVICE_STREAM=stream, EMULATED_DEVICE_TAIL="0",
                   EMULATED_DEVICE_FRAMES=str(frames), COLORTERM="truecolor",
                   CAPTURE_LANG="en", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        command = [OPTIONS.capture] + (["--preview"] if preview else []) + list(args)
        if shell == "bash":
            env.update(PS1="$ ", HISTFILE="/dev/null", INPUTRC="/dev/null",
                       PREVIEW_CAPTURE=OPTIONS.capture)
            self.bash = os.path.join(self.state, "bash.pid")
            command = [sys.executable, "-c", BASH, self.bash]
        elif stdin_terminal:
            command = [sys.executable, "-c", JOB_SHELL, self.stopped, self.go] + command
        self.pty = Pty(columns, rows)
        self.modes = termios.tcgetattr(self.pty.slave)
        if typed_first:
            os.write(self.pty.master, typed_first)
        self.process = subprocess.Popen(
            [sys.executable, RUNNER, "--device", OPTIONS.device, "--"] + command, cwd=self.dir,
            env=env, stdin=self.pty.slave if stdin_terminal else subprocess.DEVNULL,
            stdout=self.pty.slave if shell == "bash" else subprocess.PIPE, stderr=self.pty.slave,
            start_new_session=True)

    def tearDown(self):
        # A run a failure left behind: its terminal hung up, which ends the program (it is in a
        # session of its own, out of reach of the runner's kill), then the runner.
        if self.pty is None or not self.pty.reader.is_alive():
            return
        if self.bash is not None and os.path.exists(self.bash):
            # bash and its job are in a session of their own, and a hang-up may never come: the
            # reader's read holds the terminal's other side open.
            with open(self.bash) as f:
                shell = int(f.read())
            for group in (os.tcgetpgrp(self.pty.master), shell):
                try:
                    os.killpg(group, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        open(self.go, "w").close()  # a stopped program goes on, to take the hang-up
        os.close(self.pty.master)
        try:
            self.process.communicate(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
        os.close(self.pty.slave)
        self.pty.reader.join(WAIT_S)

    def finish(self):
        try:
            output, _ = self.process.communicate(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            output, _ = self.process.communicate()
            self.fail("the run did not end")
        modes = termios.tcgetattr(self.pty.slave)
        raw = self.pty.close()
        return self.process.returncode, output, modes, raw

    def assert_given_back(self, modes, raw, said=b""):
        """The modes exactly as before, the main screen as the shell left it but for the lines
        `said` after it, the cursor shown."""
        self.assertEqual(modes, self.modes)
        screen = screen_after(BEFORE + raw)
        expected = screen_after(BEFORE + said)
        self.assertNotIn(ALTERNATE, screen.mode)
        self.assertIn(CURSOR_SHOWN, screen.mode)
        self.assertEqual(screen.display[:2], expected.display[:2])

    def wait_until(self, what, why):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            with self.pty.lock:
                if what(self.pty.screen):
                    return
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        with self.pty.lock:
            self.fail(f"{why}: never seen (status {self.process.poll()}): "
                      f"{bytes(self.pty.raw[-300:])!r}")

    def test_sessions(self):
        # Each: the device's frames, the options, the keys after the last frame is on the
        # screen (b"" for a stop and its continuation), the status, the pictures left.
        sessions = [
            ("Enter saves the frame shown, q ends", 2, ["-o", "shot-#.bmp"], [b"\r", b"q"], 0,
             {"shot-1.bmp": 2}),
            ("space saves twice, Esc ends", 1, [], [b" ", b" ", b"\x1b"], 0, {"output.bmp": 1}),
            ("each save its own name", 1, ["-o", "aim-#.bmp"], [b" ", b" ", b"q"], 0,
             {"aim-1.bmp": 1, "aim-2.bmp": 1}),
            ("Ctrl+C ends with 130", 1, [], [b"\x03"], 130, {}),
            ("Ctrl+Z stops it, and it comes back", 1, [], [b"\x1a", b"", b"q"], 0, {}),
        ]
        for name, frames, args, keys, status, pictures in sessions:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.start(frames, args)
                last = self.cells(self.oracle(frames))
                self.wait_until(lambda s: self.shows(s, last), f"frame {frames} on the screen")
                saves = 0
                for key in keys:
                    if key == b"":  # stopped: everything given back; then it goes on
                        self.wait_until(lambda s: os.path.exists(self.stopped), "the stop")
                        time.sleep(0.1)
                        self.assertEqual(termios.tcgetattr(self.pty.slave), self.modes)
                        with self.pty.lock:
                            self.assertNotIn(ALTERNATE, self.pty.screen.mode)
                        open(self.go, "w").close()
                        self.wait_until(lambda s: self.shows(s, last), "the frame again")
                        continue
                    os.write(self.pty.master, key)
                    if key in (b"\r", b" "):
                        saves += 1
                        said = f"{saves} saved"
                        self.wait_until(lambda s: said in s.display[36], said)
                code, output, modes, raw = self.finish()
                self.assertEqual(code, status, output)
                self.assertEqual(output, b"")
                # Where the saves went, once the main screen is back.
                names = sorted(pictures)
                said = (b"" if not saves else
                        f"capture: 1 picture saved: {names[0]}\r\n".encode() if saves == 1 else
                        f"capture: {saves} pictures saved: {names[0]}\r\n".encode()
                        if len(names) == 1 else
                        f"capture: {saves} pictures saved: {names[0]} to {names[-1]}\r\n".encode())
                self.assert_given_back(modes, raw, said)
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(pictures))
                for picture, k in pictures.items():
                    with open(os.path.join(self.dir, picture), "rb") as f:
                        self.assertEqual(f.read(), self.oracle(k), picture)

    def preview_modes(self):
        """The modes the preview makes from those it found: keys one at a time, no echo, a read
        that never waits."""
        modes = list(self.modes)
        modes[3] &= ~(termios.ICANON | termios.ECHO)
        modes[6] = list(modes[6])
        modes[6][termios.VMIN], modes[6][termios.VTIME] = 0, 0
        return modes

    def wait_for_modes(self, modes, why):
        deadline = time.monotonic() + WAIT_S
        while termios.tcgetattr(self.pty.slave) != modes:
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.fail(f"{why}: the modes are {termios.tcgetattr(self.pty.slave)}")
            time.sleep(0.01)

    def test_stopped_from_outside_and_brought_back_by_bash(self):
        """kill -STOP, then bash's fg, which puts bash's own modes back before it continues the
        job: the preview takes the terminal again, draws the frame again and reads its keys."""
        self.start(1, shell="bash")
        os.write(self.pty.master, b'"$PREVIEW_CAPTURE" --preview\r')
        last = self.cells(self.oracle(1))
        self.wait_until(lambda s: self.shows(s, last), "the frame on the screen")
        # The terminal's foreground process group: the preview, bash's job.
        job = os.tcgetpgrp(self.pty.master)
        preview_modes = termios.tcgetattr(self.pty.slave)
        self.assertEqual(preview_modes[3] & (termios.ICANON | termios.ECHO), 0)
        os.killpg(job, signal.SIGSTOP)
        self.wait_until(lambda s: any("Stopped" in line for line in s.display), "bash's word")
        with self.pty.lock:
            self.assertFalse(self.shows(self.pty.screen, last), "bash wrote on the screen")
        os.write(self.pty.master, b'fg\r')
        self.wait_until(lambda s: self.shows(s, last), "the frame drawn again")
        self.wait_for_modes(preview_modes, "the preview's modes again after fg")
        os.write(self.pty.master, b"q")
        self.wait_until(lambda s: ALTERNATE not in s.mode, "the terminal given back")
        os.write(self.pty.master, b'echo "ended $?"\r')
        self.wait_until(lambda s: any("ended 0" in line for line in s.display), "q's status 0")
        os.write(self.pty.master, b"exit\r")
        code, _, _, _ = self.finish()
        self.assertEqual(code, 0, "bash's own status")
        self.assertEqual(os.listdir(self.dir), [])

    def test_sigterm_while_output_is_stopped(self):
        """Ctrl+S while the preview's frames or a series' status line are being drawn, then
        SIGTERM: the run ends within a second, with status 143 and the modes as they were,
        though the terminal takes no more output."""
        first = self.cells(self.oracle(1))
        cases = [("the preview", True, lambda s: self.shows(s, first)),
                 ("the status line", False, lambda s: any("%" in line for line in s.display))]
        for name, preview, drawn in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.start(0, [] if preview else ["--frames", "0"], preview=preview)
                self.wait_until(drawn, "drawn")
                os.write(self.pty.master, b"\x13")
                time.sleep(0.5)  # it goes on drawing: it is held in a write by now
                job = os.tcgetpgrp(self.pty.master)
                sent = time.monotonic()
                os.killpg(job, signal.SIGTERM)
                while time.monotonic() - sent < WAIT_S:
                    try:
                        os.killpg(job, 0)
                    except ProcessLookupError:
                        break
                    time.sleep(0.01)
                took = time.monotonic() - sent
                if took >= WAIT_S:
                    os.killpg(job, signal.SIGKILL)  # held for good: nothing else would end it
                code, output, modes, _ = self.finish()
                self.assertLess(took, 1.0, "the run did not end within a second")
                self.assertEqual((code, output), (128 + signal.SIGTERM, b""))
                self.assertEqual(modes, self.modes)
                self.assertFalse([n for n in os.listdir(self.dir) if n.endswith(".tmp")])

    def test_ctrl_z_right_after_the_terminal_is_taken(self):
        """Output stopped (Ctrl+S) before the run: the preview sets its modes, then is held in
        the write that takes the screen, where Ctrl+Z comes. It must be taken as the preview's
        stop: everything given back while stopped, and the preview again when it goes on."""
        self.start(1, typed_first=b"\x13")
        self.wait_for_modes(self.preview_modes(), "the preview's modes")
        time.sleep(0.2)
        os.write(self.pty.master, b"\x1a")
        time.sleep(0.2)
        os.write(self.pty.master, b"\x11")
        self.wait_until(lambda s: os.path.exists(self.stopped), "the stop")
        time.sleep(0.1)
        self.assertEqual(termios.tcgetattr(self.pty.slave), self.modes, "stopped in its modes")
        with self.pty.lock:
            self.assertNotIn(ALTERNATE, self.pty.screen.mode)
        open(self.go, "w").close()
        last = self.cells(self.oracle(1))
        self.wait_until(lambda s: self.shows(s, last), "the frame after the stop")
        os.write(self.pty.master, b"q")
        code, output, modes, raw = self.finish()
        self.assertEqual((code, output), (0, b""))
        self.assert_given_back(modes, raw)

    def start_plain(self, args, stream, frames=None):
        """The program without --preview, standard error on a terminal 100 columns wide (so that
        no line of its wraps), standard input none."""
        stream_file = os.path.join(self.state, "stream.bits")
        with open(stream_file, "w") as f:
            f.write(stream)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("EMULATED_DEVICE_") and not k.startswith("CAPTURE_")}
        env.update(EMULATED_DEVICE_STREAM=stream_file, EMULATED_DEVICE_TAIL="0",
                   CAPTURE_LANG="en", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        if frames is not None:
            env.update(EMULATED_DEVICE_FRAMES=str(frames))
        self.pty = Pty(100, 5)
        self.process = subprocess.Popen(
            [sys.executable, RUNNER, "--device", OPTIONS.device, "--", OPTIONS.capture] + args,
            cwd=self.dir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=self.pty.slave, start_new_session=True)

    def lines_until_the_end(self):
        """Each line the status line's row showed while the run went on, in order."""
        seen = []
        while self.process.poll() is None:
            with self.pty.lock:
                line = self.pty.screen.display[1].rstrip()
            if line and (not seen or seen[-1] != line):
                seen.append(line)
            time.sleep(0.05)
        return seen

    def assert_erased_before(self, raw, said):
        """The status line's row blank just before `said` was written, and `said` there then."""
        at = raw.rfind(said.encode())
        self.assertGreater(at, 0, raw[-300:])
        self.assertEqual(screen_after(BEFORE + raw[:at], 100, 5).display[1].rstrip(), "")
        self.assertEqual(screen_after(BEFORE + raw, 100, 5).display[1].rstrip(), said)

    def test_waiting_line_counts_the_time_and_hints_after_ten_seconds(self):
        # A silent device: the line's time moves on, and after 10 s it says what to look at.
        self.start_plain(["--timeout", "11"], "")
        seen = self.lines_until_the_end()
        code, output, _, raw = self.finish()
        self.assertEqual((code, output), (3, b""))
        waiting = [line for line in seen if line.startswith("Waiting for the start signal")]
        self.assertIn("Waiting for the start signal: /dev/ttyS0, serial port, 0:00", waiting)
        self.assertIn("Waiting for the start signal: /dev/ttyS0, serial port, 0:09", waiting)
        hint = "No start signal in 0:10 on /dev/ttyS0: device connected? powered? right lines?"
        self.assertIn(hint, seen)
        self.assertLess(seen.index(waiting[-1]), seen.index(hint))
        self.assert_erased_before(raw, "capture: no start signal from the device on /dev/ttyS0 "
                                       "within 11 s; no picture was written")

    def test_a_series_says_where_its_pictures_went(self):
        self.start_plain(["--frames", "2", "-o", "s-#.bmp"], ds.clean(self.frame), frames=0)
        code, output, _, raw = self.finish()
        self.assertEqual((code, output), (0, b""))
        self.assertEqual(sorted(os.listdir(self.dir)), ["s-1.bmp", "s-2.bmp"])
        for k in (1, 2):
            with open(os.path.join(self.dir, f"s-{k}.bmp"), "rb") as f:
                self.assertEqual(f.read(), self.oracle(k))
        self.assert_erased_before(raw, "capture: 2 pictures saved: s-1.bmp to s-2.bmp")
    def test_saves_are_named_as_a_series_names_its_pictures(self):
        # Each: the options, the files already there, the saves (Enter each, after the last
        # frame is on the screen), the pictures the run must leave in the order saved (a
        # function of the time before and after the run for time fields).
        def aimed(before, after):
            days = {time.strftime("%Y%m%d-%H%M%S", time.localtime(t))
                    for t in range(int(before), int(after) + 1)}
            return days

        sessions = [
            ("a second run's # pattern goes on", ["-o", "aimed-##.png"],
             {"aimed-01.png": b"1", "aimed-02.png": b"2"}, 1, ["aimed-03.png"]),
            ("two saves of one second: the second with a suffix", ["-o", "s-%Y.bmp"], {}, 2,
             [f"s-{time.strftime('%Y')}.bmp", f"s-{time.strftime('%Y')}-2.bmp"]),
            ("--format png names output.png", ["--format", "png"], {}, 1, ["output.png"]),
            ("a time field is the shown picture's time", ["-o", "at-%Y%m%d-%H%M%S.bmp"], {}, 2,
             None),
        ]
        for name, args, before, saves, pictures in sessions:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                for file_name, contents in before.items():
                    with open(os.path.join(self.dir, file_name), "wb") as f:
                        f.write(contents)
                started = time.time()
                self.start(1, args)
                last = self.cells(self.oracle(1))
                self.wait_until(lambda s: self.shows(s, last), "frame 1 on the screen")
                for k in range(1, saves + 1):
                    os.write(self.pty.master, b"\r")
                    said = f"{k} saved"
                    self.wait_until(lambda s: said in s.display[36], said)
                os.write(self.pty.master, b"q")
                code, output, modes, raw = self.finish()
                ended = time.time()
                self.assertEqual((code, output), (0, b""))
                # In the order saved: a suffix comes after the name without one.
                found = sorted(set(os.listdir(self.dir)) - set(before), key=lambda n: (len(n), n))
                said = (f"capture: 1 picture saved: {found[0]}\r\n" if len(found) == 1 else
                        f"capture: {len(found)} pictures saved: {found[0]} to {found[-1]}\r\n")
                self.assert_given_back(modes, raw, said.encode())
                if pictures is None:
                    # Not 1900-01-00: the time the shown picture's hunt began, each save its own
                    # file.
                    self.assertEqual(len(found), 2, found)
                    stamp = found[0][3:-4]
                    self.assertIn(stamp, aimed(started, ended), found)
                    self.assertEqual(found[1], f"at-{stamp}-2.bmp")
                    pictures = found
                self.assertEqual(found, pictures)
                for file_name in pictures:
                    with open(os.path.join(self.dir, file_name), "rb") as f:
                        data = f.read()
                    if file_name.endswith(".png"):
                        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n", file_name)
                    else:
                        self.assertEqual(data, self.oracle(1), file_name)
                for file_name, contents in before.items():
                    with open(os.path.join(self.dir, file_name), "rb") as f:
                        self.assertEqual(f.read(), contents)

    def test_a_key_before_the_first_frame_saves_nothing(self):
        # A second and more of idle ones first: the keys come while nothing is on the screen.
        self.start(1, ["-o", "early-#.bmp"], idle=2000000)
        self.wait_until(lambda s: "Waiting for the device" in s.display[36], "the waiting line")
        os.write(self.pty.master, b"\r \r")
        last = self.cells(self.oracle(1))
        self.wait_until(lambda s: self.shows(s, last), "frame 1 on the screen")
        with self.pty.lock:
            self.assertNotIn("saved", self.pty.screen.display[36])
        os.write(self.pty.master, b"q")
        code, output, modes, raw = self.finish()
        self.assertEqual((code, output), (0, b""))
        self.assert_given_back(modes, raw)
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_name_too_long_once_expanded_is_refused_with_its_reason(self):
        # A name of 4078 characters, the longest a path leaves room for beside its temporary
        # file's suffix: %Y widens it past that.
        file_name = "p%Y.bmp"
        left = 4078 - len(file_name) - 1
        parts = []
        while left > 0:
            part = min(200, left) if left - min(200, left) != 1 else 198
            parts.append("d" * part)
            left -= part + 1
        deep = "/".join(parts)
        subprocess.check_call(["mkdir", "-p", deep], cwd=self.dir)
        pattern = deep + "/" + file_name
        self.assertEqual(len(pattern), 4078)
        self.start(1, ["-o", pattern])
        code, output, modes, raw = self.finish()
        self.assertEqual(code, 255)
        self.assertEqual(output, (pattern + "の書き込みに失敗しました\n").encode())
        self.assertIn(b": the name is too long", raw)
        self.assertEqual(modes, self.modes)

    def test_refused_without_a_terminal_or_with_too_small_a_one(self):
        cases = [
            ("standard input no terminal", {"stdin_terminal": False},
             "capture: --preview needs standard input and standard error on a terminal"),
            ("80 x 24", {"columns": 80, "rows": 24},
             "capture: --preview needs at least 96 x 37 cells; this terminal has 80 x 24"),
        ]
        for name, settings, said in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.start(1, **settings)
                code, output, modes, raw = self.finish()
                self.assertEqual(code, 2)
                self.assertEqual(output, b"")
                # On the first row: the line fits the small terminal it is said on.
                self.assertIn(said, screen_after(raw, settings.get("columns", 96)).display[0])
                self.assertEqual(modes, self.modes)
                self.assertEqual(os.listdir(self.dir), [])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--capture", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--expected-bitmap", required=True)
    OPTIONS, rest = parser.parse_known_args()
    for name in ("capture", "device", "expected_bitmap"):
        setattr(OPTIONS, name, os.path.abspath(getattr(OPTIONS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

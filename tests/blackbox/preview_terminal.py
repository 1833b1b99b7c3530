#!/usr/bin/env python3
"""The preview's terminal, run under a pseudo-terminal with its screen read through pyte's
terminal emulator: the alternate screen taken and given back, the main screen's text and the
terminal's modes as they were, the keys, and the refusals.

    preview_terminal.py --driver BIN

BIN is tests/preview_terminal_driver.cpp, built with the preview's terminal.
"""
import argparse
import fcntl
import os
import queue
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

import pyte

OPTIONS = None
WAIT_S = 10
BEFORE = b"before the preview\r\n$ "
STATUS = "Enter saves, q quits"
NOT_A_TERMINAL = "capture: --preview needs standard input and standard error on a terminal"
TOO_SMALL = "capture: --preview needs at least 96 x 37 cells; this terminal has {} x {}"
ALTERNATE = 1049 << 5  # pyte keeps a private mode shifted so
CURSOR_SHOWN = 25 << 5
# Each row: the bytes typed at once (or pieces a moment apart), the keys they must give. An
# arrow, the keypad's 1 in its application mode (ESC O q) or Alt and a key is none: a key after
# it must come as itself, not after a stray quit.
PIECES_APART_S = 0.01
KEYS = [
    (b"\r", ["SAVE"]),
    (b" ", ["SAVE"]),
    (b"q", ["QUIT"]),
    (b"\x1b", ["QUIT"]),
    (b"\x1b[A ", ["SAVE"]),
    (b"\x1bOq ", ["SAVE"]),
    ((b"\x1b", b"[B "), ["SAVE"]),
    (b"\x1b[1;5Cx\x1bx\r", ["SAVE"]),
    (b"\x1b\x1b", ["QUIT", "QUIT"]),
    (b" aq", ["SAVE", "QUIT"]),
]


class XtermScreen(pyte.Screen):
    """pyte's screen with xterm's alternate screen (private mode 1049), which pyte only records:
    entering it saves the main screen's text and the cursor's place and clears the screen;
    leaving it puts them back. The cursor's visibility is not part of it."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.main = None

    def set_mode(self, *modes, **kwargs):
        if kwargs.get("private") and 1049 in modes and self.main is None:
            lines = {y: dict(line) for y, line in self.buffer.items()}
            self.main = (lines, self.cursor.x, self.cursor.y, self.cursor.attrs)
            self.buffer.clear()
        super().set_mode(*modes, **kwargs)

    def reset_mode(self, *modes, **kwargs):
        super().reset_mode(*modes, **kwargs)
        if kwargs.get("private") and 1049 in modes and self.main is not None:
            lines, self.cursor.x, self.cursor.y, self.cursor.attrs = self.main
            self.buffer.clear()
            for y, line in lines.items():
                self.buffer[y].update(line)
            self.main = None


def screen_after(data, columns=96, rows=37):
    screen = XtermScreen(columns, rows)
    pyte.ByteStream(screen).feed(data)
    return screen


def expected_cell(column, row):
    """The colours the driver gives the cell, worked out again here."""
    fg = f"{column * 2:02x}{row * 7:02x}{255 - column:02x}"
    bg = f"{255 - column * 2:02x}{row * 3:02x}{column:02x}"
    return fg, bg


class Pty:
    """A pseudo-terminal of `columns` x `rows`, its output fed to an emulated screen as it comes."""

    def __init__(self, columns, rows):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.screen = XtermScreen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.stream.feed(BEFORE)  # as a shell left it
        self.raw = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.drain)
        self.reader.start()

    def drain(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:  # EIO: no one holds the terminal any more
                return
            if not data:
                return
            with self.lock:
                self.raw += data
                self.stream.feed(data)

    def until(self, what, test):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            with self.lock:
                if what(self.screen):
                    return
            time.sleep(0.02)
        with self.lock:
            test.fail(f"the screen never showed it:\n" + "\n".join(self.screen.display))

    def close(self):
        os.close(self.slave)
        self.reader.join(WAIT_S)
        os.close(self.master)
        return bytes(self.raw)


class Reports:
    """The driver's standard output, a word a line, waited for one at a time."""

    def __init__(self, pipe):
        self.pipe = pipe
        self.words = queue.Queue()
        self.reader = threading.Thread(target=self.read, args=(pipe,), daemon=True)
        self.reader.start()

    def close(self):
        self.reader.join(WAIT_S)
        self.pipe.close()

    def read(self, pipe):
        for line in pipe:
            self.words.put(line.decode().strip())
        self.words.put("(the driver's output ended)")

    def next(self):
        try:
            return self.words.get(timeout=WAIT_S)
        except queue.Empty:
            return "(no word from the driver)"


class PreviewTerminal(unittest.TestCase):
    def assert_frame_shown(self, screen):
        for row in range(36):
            for column in range(96):
                cell = screen.buffer[row][column]
                self.assertEqual((cell.data, cell.fg, cell.bg),
                                 ("\u2580",) + expected_cell(column, row), (column, row))
        status = screen.buffer[36]
        self.assertEqual(screen.display[36], STATUS.ljust(96))
        self.assertEqual({(status[x].fg, status[x].bg) for x in range(96)}, {("default", "default")})

    def assert_main_screen(self, screen, expected):
        self.assertNotIn(ALTERNATE, screen.mode)
        self.assertEqual(screen.display, expected.display)
        self.assertEqual((screen.cursor.x, screen.cursor.y), (expected.cursor.x, expected.cursor.y))
        self.assertIn(CURSOR_SHOWN, screen.mode)
        self.assertFalse(screen.cursor.hidden)

    def test_session_takes_the_screen_reads_keys_and_gives_everything_back(self):
        pty = Pty(96, 37)
        modes_before = termios.tcgetattr(pty.slave)
        go_read, go_write = os.pipe()
        keys = [key for _, expected in KEYS for key in expected]
        driver = subprocess.Popen([OPTIONS.driver, "session", str(len(keys)), str(go_read)],
                                  stdin=pty.slave, stdout=subprocess.PIPE, stderr=pty.slave,
                                  pass_fds=(go_read,))
        os.close(go_read)
        reports = Reports(driver.stdout)
        try:
            self.assertEqual(reports.next(), "entered")
            pty.until(lambda s: s.display[36].startswith(STATUS), self)
            with pty.lock:
                self.assertIn(ALTERNATE, pty.screen.mode)
                self.assertNotIn(CURSOR_SHOWN, pty.screen.mode)
                self.assert_frame_shown(pty.screen)
            iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(pty.slave)
            self.assertEqual((lflag & (termios.ICANON | termios.ECHO | termios.ISIG)),
                             termios.ISIG)
            self.assertEqual((cc[termios.VMIN], cc[termios.VTIME]), (0, 0))
            self.assertEqual([iflag, oflag, cflag, ispeed, ospeed],
                             [modes_before[i] for i in (0, 1, 2, 4, 5)])

            # Suspended: the main screen and the modes as they were; a line is read as it was.
            os.write(go_write, b".")
            self.assertEqual(reports.next(), "suspended")
            pty.until(lambda s: ALTERNATE not in s.mode, self)
            with pty.lock:
                self.assert_main_screen(pty.screen, screen_after(BEFORE))
            self.assertEqual(termios.tcgetattr(pty.slave), modes_before)
            os.write(pty.master, b"go\n")
            self.assertEqual(reports.next(), "line")
            self.assertEqual(reports.next(), "resumed")
            pty.until(lambda s: ALTERNATE in s.mode and s.display[36].startswith(STATUS), self)
            with pty.lock:
                self.assert_frame_shown(pty.screen)
                self.assertNotIn(CURSOR_SHOWN, pty.screen.mode)

            for typed, expected in KEYS:
                for piece in typed if isinstance(typed, tuple) else (typed,):
                    os.write(pty.master, piece)
                    time.sleep(PIECES_APART_S)
                got = [reports.next() for _ in expected]
                self.assertEqual(got, expected, typed)
            with pty.lock:
                self.assert_frame_shown(pty.screen)  # nothing typed was echoed

            os.write(go_write, b".")
            self.assertEqual(reports.next(), "left")
            self.assertEqual(driver.wait(WAIT_S), 0)
            modes_after = termios.tcgetattr(pty.slave)
        finally:
            os.close(go_write)
            if driver.poll() is None:
                driver.kill()
            driver.wait()
            reports.close()
            pty.close()
        # The line typed while suspended was echoed on the main screen, as a shell's would be.
        self.assert_main_screen(pty.screen, screen_after(BEFORE + b"go\r\n"))
        self.assertEqual(modes_after, modes_before)

    def check(self, stdin, stderr, size=(96, 37), colours=None):
        """The driver's check with standard input and error each "pty", "null" or "pipe"."""
        pty = Pty(*size)
        streams = {"pty": pty.slave, "null": subprocess.DEVNULL, "pipe": subprocess.PIPE}
        environment = {k: v for k, v in os.environ.items() if k != "COLORTERM"}
        if colours is not None:
            environment["COLORTERM"] = colours
        done = subprocess.run([OPTIONS.driver, "check"], stdin=streams[stdin],
                              stdout=subprocess.PIPE, stderr=streams[stderr], env=environment,
                              timeout=WAIT_S)
        shown = pty.close()
        errors = done.stderr if stderr == "pipe" else shown.replace(b"\r\n", b"\n")
        return done.returncode, done.stdout.decode(), errors.decode()

    def test_refused_without_a_terminal_or_with_one_too_small(self):
        cases = [
            ("null", "pipe", (96, 37), NOT_A_TERMINAL),
            ("pty", "pipe", (96, 37), NOT_A_TERMINAL),
            ("null", "pty", (96, 37), NOT_A_TERMINAL),
            ("pty", "pty", (95, 37), TOO_SMALL.format(95, 37)),
            ("pty", "pty", (96, 36), TOO_SMALL.format(96, 36)),
            ("pty", "pty", (80, 24), TOO_SMALL.format(80, 24)),
        ]
        for stdin, stderr, size, line in cases:
            with self.subTest(stdin=stdin, stderr=stderr, size=size):
                self.assertEqual(self.check(stdin, stderr, size), (2, "", line + "\n"))

    def test_colours_as_the_terminal_announces_them(self):
        cases = [("truecolor", "true-colour"), ("24bit", "true-colour"), (None, "256-colours"),
                 ("", "256-colours"), ("yes", "256-colours")]
        for colours, said in cases:
            with self.subTest(COLORTERM=colours):
                self.assertEqual(self.check("pty", "pty", (200, 60), colours), (0, said + "\n", ""))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    OPTIONS, rest = parser.parse_known_args()
    if not os.path.isfile(OPTIONS.driver):
        sys.exit(f"preview_terminal: {OPTIONS.driver} is missing; build it first")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Black-box tests of a capture build, run as a user's machine runs it: the unmodified binary,
its real system calls, and the emulated device on an isolated /dev/ttyS0.

    blackbox.py --build native|wine --capture BIN --device LIB --expected-bitmap TOOL
                [--d2xx-standin DLL]

Under Wine, --d2xx-standin names the stand-in ftd2xx.dll (over the emulated FTDI chip) that the
D2XX cases put beside a copy of capture.exe in the prefix.

The pictures a run must leave are worked out by the MPFR oracle (expected_bitmap), never taken
from a run.
"""
import argparse
import fcntl
import itertools
import os
import json
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unicodedata
import unittest
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "emulator"))
import device_stream as ds  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "tests", "picture"))
import png_decoded  # noqa: E402
from png_decoded import bright_top_frame, edge_frame, random_frame  # noqa: E402

RUNNER = os.path.join(ROOT, "emulator", "run_isolated.py")
WINE = "/usr/lib/wine/wine64"
# From wine64's own dependency, libwine: /usr/bin/wineserver comes only with the wine package.
WINESERVER = "/usr/lib/wine/wineserver"
# What Wine's client library writes when its connection to the wineserver breaks.
WINE_LOST_ITS_SERVER = b"wine client error:"
OPEN_FAILED = "COMポートのオープンに失敗しました".encode("shift_jis")
WRITE_FAILED = "output.bmpの書き込みに失敗しました".encode("shift_jis")
PORT_LOST = "COMポートとの通信に失敗しました".encode("shift_jis")
FRAME_BYTES = 13824
START_BITS = 100 + 65 + 16
# The status line's texts, in English and in Japanese, as a terminal shows them.
# The waiting line ends with the time waited, which moves on.
STATUS = {"en": ("Waiting for the start signal: ", ", serial port, ", "Receiving the picture: "),
          "ja": ("開始信号を待っています: ", ", シリアルポート, ", "画像を受信しています: ")}
WAITING, WAITING_END, RECEIVING = STATUS["en"]
HELP_START = {"en": "Usage: capture [OPTION]...\n", "ja": "使い方: capture [オプション]\n"}
REFUSAL = {"en": "capture: unknown option: --bogus (usage: capture --help)",
           "ja": "capture: 不明なオプションです: --bogus (使い方: capture --help)"}
# The settings by which the language is chosen: each run sets those it needs.
LANGUAGE_SETTINGS = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "CAPTURE_LANG")
OPTIONS = None
# The reasons as the program words them, for the faults the tests make; Wine's errors differ.
REASONS = {"missing": {"en": "no such file or directory",
                       "ja": "そのようなファイルやディレクトリはありません"},
           "through a file": {"en": "a part of the path is not a directory",
                              "ja": "パスの途中にディレクトリでないものがあります"},
           "read-only": {"en": "the file system is read-only",
                         "ja": "読み取り専用のファイルシステムです"},
           "full": {"en": "the disk is full", "ja": "ディスクがいっぱいです"},
           # A lost port's reasons end with what to do.
           "input/output": {"en": "input/output error; reconnect the adapter and run again",
                            "ja": "入出力エラーです。アダプタを挿し直して、もう一度実行してください"}}
# Wine says a path through a file is missing, a read-only mount denies access, a name with a
# control character is no name, and an ioctl's EIO is a device no longer connected.
WINE_REASONS = dict(REASONS, **{"through a file": REASONS["missing"],
                                "read-only": {"en": "permission denied",
                                              "ja": "アクセスが拒否されました"},
                                "bad name": {"en": "the name is not allowed here",
                                             "ja": "その名前はここでは使えません"},
                                "input/output": {"en": "the device is gone; was the adapter "
                                                       "unplugged? Reconnect it and run again",
                                                 "ja": "デバイスがなくなりました。アダプタが"
                                                       "抜かれていませんか。挿し直して、もう一度"
                                                       "実行してください"}})
NOT_REPLACED = {"en": ", and only a regular file is replaced",
                "ja": "。置き換えるのは通常のファイルだけです"}


class Run:
    def __init__(self, status, output, errors, reports, d2xx=None):
        self.status, self.output, self.errors, self.reports = status, output, errors, reports
        self.d2xx = d2xx  # the stand-in D2XX library's report, when it wrote one

    def report(self):
        if len(self.reports) != 1:
            raise AssertionError(f"expected one device report, found {len(self.reports)}")
        return self.reports[0]


def message(text):
    """A message as the build prints it."""
    if OPTIONS.build == "wine":
        return text + b"\r\n"  # Wine's standard output is in text mode
    return text.decode("shift_jis").encode("utf-8") + b"\n"


def error_line(text):
    """A line of text on standard error as the build writes it where it is no console: UTF-8 on
    Linux, Shift_JIS under Wine, whose standard error is in text mode."""
    if OPTIONS.build == "wine":
        return text.encode("shift_jis") + b"\r\n"
    return text.encode("utf-8") + b"\n"


def error_text(errors):
    """Standard error as text, in the build's encoding and line ends."""
    return decoded(errors)


class Terminal:
    """A pty for one of the program's standard streams, read as it is written."""

    def __init__(self):
        self.master, self.sink = os.openpty()
        # 80 columns, as a terminal window opens: a pty's own size is 0 by 0, which leaves the
        # width to whatever the program (or Wine's console) then assumes.
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.data = []
        self.reader = threading.Thread(target=self.drain)
        self.reader.start()

    def drain(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:  # EIO: the last program holding the terminal has ended
                return
            if not data:
                return
            self.data.append(data)

    def close(self):
        """Everything that arrived, once the program has ended."""
        os.close(self.sink)
        self.reader.join(10)
        os.close(self.master)
        return b"".join(self.data)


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
                # A line shown again unchanged (the cursor back at its start) is one line.
                if line() and (not self.shown or self.shown[-1] != line()):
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


# Runs "$@" with each list of arguments in $BLACKBOX_STATE/cases.json, one after another, and
# keeps each one's status, standard output and standard error in results.json.
EACH_RUN = """
import json, os, subprocess, sys
state = os.environ["BLACKBOX_STATE"]
with open(os.path.join(state, "cases.json")) as f:
    cases = json.load(f)
results = []
for arguments in cases:
    done = subprocess.run(sys.argv[1:] + arguments, stdin=subprocess.DEVNULL, capture_output=True)
    results.append([done.returncode, done.stdout.hex(), done.stderr.hex()])
with open(os.path.join(state, "results.json"), "w") as f:
    json.dump(results, f)
"""


# The start of a Python program that execs the capture: Python ignores SIGPIPE and SIGXFSZ, and an
# ignored signal stays ignored across exec.
DEFAULT_SIGNALS = ("import os, signal, sys; signal.signal(signal.SIGPIPE, signal.SIG_DFL); "
                   "signal.signal(signal.SIGXFSZ, signal.SIG_DFL); ")


def decoded(output):
    """Standard output as text, in the build's encoding and line ends."""
    if OPTIONS.build == "wine":
        return output.decode("shift_jis").replace("\r\n", "\n")
    return output.decode("utf-8")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(capture VERSION ([0-9.]+)", f.read()).group(1).encode()


# The options the help lists, each line of the option table starting with two spaces.
NATIVE_HELP_OPTIONS = {"-o", "--output", "-p", "--port", "-l", "--list-ports", "--timeout",
                       "--frames", "--every", "--format", "-h", "--help", "-V", "--version",
                       "--preview", "--serve"}


def help_options(text, language="en"):
    assert text.startswith(HELP_START[language]), f"not the help: {text[:80]!r}"
    found = set()
    for line in text.splitlines():
        if line.lstrip(" ").startswith("-") and line.startswith("  "):
            names = line.strip().split("  ")[0]
            found |= set(re.findall(r"(?<![\w-])(?:--?[A-Za-z-]+[A-Za-z]|-[A-Za-z]|/\?)", names))
    return found


def expected_help_options():
    return NATIVE_HELP_OPTIONS | ({"/?"} if OPTIONS.build == "wine" else set())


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
            # Under a Japanese locale Wine's console code page is 932, which the status line
            # must also read right in; one made here, so that the machine's own are left alone.
            cls.locales = os.path.join(cls.scratch, "locales")
            os.mkdir(cls.locales)
            subprocess.check_call(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                                   os.path.join(cls.locales, "ja_JP.UTF-8")])
            if OPTIONS.d2xx_standin:
                # A copy of the program with the stand-in library beside it; every other run's
                # program has none.
                with open(OPTIONS.d2xx_standin, "rb") as f:
                    library = f.read()
                # The same library marked as built for 32-bit Windows, as a user's wrong copy
                # would be, which must not load; and one without a call the program needs.
                i386 = bytearray(library)
                pe = int.from_bytes(i386[0x3C:0x40], "little")
                assert i386[pe:pe + 4] == b"PE\0\0"
                i386[pe + 4:pe + 6] = (0x014C).to_bytes(2, "little")  # IMAGE_FILE_MACHINE_I386
                # The export table's name comes first (the symbol table's after it); were it
                # not renamed, the case would go through D2XX and fail.
                no_bitmode = library.replace(b"FT_SetBitMode\0", b"FT_SetBitModf\0", 1)
                cls.d2xx_folders = {}
                for kind, contents in [(True, library), ("i386", i386),
                                       ("no FT_SetBitMode", no_bitmode)]:
                    folder = os.path.join(cls.prefix, "drive_c", f"d2xx-{len(cls.d2xx_folders)}")
                    os.makedirs(folder)
                    shutil.copy(OPTIONS.capture, folder)
                    with open(os.path.join(folder, "ftd2xx.dll"), "wb") as f:
                        f.write(contents)
                    cls.d2xx_folders[kind] = folder

    @classmethod
    def tearDownClass(cls):
        if OPTIONS.build == "wine":
            cls.end_wineserver()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def environment(cls, settings):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("EMULATED_DEVICE_") and k != "CAPTURE_PORT"
               and k not in LANGUAGE_SETTINGS}
        env.update(settings)
        if OPTIONS.build == "wine":
            env.update(WINEPREFIX=cls.prefix, WINEDEBUG="-all")
        return env

    @classmethod
    def end_wineserver(cls):
        # A wineserver outlives its program, and keeps the namespace it was started in: the next
        # run's program would be served by it, opening files and the port in the old namespace.
        # So none of this prefix's processes may be left when a run starts.
        env = cls.environment({})
        subprocess.call([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.call([WINESERVER, "-w"], env=env, stderr=subprocess.DEVNULL)
        left = cls.prefix_processes()
        if left:
            print(f"blackbox: Wine's processes {left} outlived wineserver -k; killed",
                  file=sys.stderr)
        for _ in range(200):
            if not left:
                return
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)
            left = cls.prefix_processes()
        raise AssertionError(f"Wine's processes {left} outlived SIGKILL")

    @classmethod
    def prefix_processes(cls):
        mark = b"\0WINEPREFIX=" + cls.prefix.encode() + b"\0"
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/environ", "rb") as f:
                    if mark in b"\0" + f.read() + b"\0":
                        found.append(int(name))
            except OSError:
                pass  # gone, or not ours to read
        return found

    @classmethod
    def isolated(cls, command, port="pty", port_at="/dev/ttyS0"):
        return [sys.executable, RUNNER, "--device", OPTIONS.device, "--port", port,
                "--port-at", port_at, "--"] + command

    def capture_command(self, args=(), capture=None):
        capture = capture or OPTIONS.capture
        if OPTIONS.build == "wine":
            # The wineserver is started first, apart: it would write its own noise to the
            # program's standard error, which must stay the program's alone. One already running
            # (from a run just before in the same namespace) refuses to start, and serves.
            return (["sh", "-c", '"$0" -p3 2>/dev/null </dev/null >/dev/null; exec "$@"',
                     WINESERVER, WINE, capture] + list(args))
        return [capture] + list(args)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.scratch)  # where the capture runs
        self.state = tempfile.mkdtemp(dir=self.scratch)  # the stream, the reports, the oracle's

    def run_capture(self, stream="", tail=0, lines=None, kill_at=None, kill_signal=None,
                    kill_on_fall=False, fail_at=None, fail_read_at=None, port="pty",
                    port_at="/dev/ttyS0",
                    setting=None, args=(), script=None, timeout=120, expect_timeout=False,
                    errors="pipe", output_to="pipe", locale="C.UTF-8", expect_errors=False,
                    driver=None, made_again=False, language=None, d2xx=None, environment=None,
                    keys_at=None):
        """One isolated run in self.dir. `script`, if given, is a shell script run in the
        namespace with the capture command as "$@"; `driver`, if given, a command put before
        the capture command, which it runs as it sees fit. Standard error goes to `errors`: a pipe, a
        file or a terminal (a pty), and what arrives there is kept; standard output to a pipe or
        a terminal (`output_to`). The run is made under `locale` (LANG and LC_ALL; None: neither
        set), which Wine's console converts to, with CAPTURE_LANG set to `language` if given.
        Unless `expect_errors`, nothing may arrive on a standard error that is no terminal.
        `d2xx`, if given, runs the copy of the program that has the stand-in D2XX library beside
        it, with these STANDIN_D2XX_ settings; `environment`, more settings. `keys_at`, if given,
        is (edge, bytes): the bytes typed on the standard error's terminal once the device has
        seen that rising edge of RTS, as a person at it would type them."""
        arguments = {k: v for k, v in locals().items() if k != "self"}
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
        if kill_signal is not None:
            settings["EMULATED_DEVICE_KILL_SIGNAL"] = str(int(kill_signal))
        if kill_on_fall:
            settings["EMULATED_DEVICE_KILL_ON_FALL"] = "1"
        if fail_at is not None:
            settings["EMULATED_DEVICE_FAIL_AT"] = str(fail_at)
        if fail_read_at is not None:
            settings["EMULATED_DEVICE_FAIL_READ_AT"] = str(fail_read_at)
        mark = os.path.join(self.state, "mark")
        if keys_at is not None:
            if os.path.exists(mark):
                os.unlink(mark)
            settings.update(EMULATED_DEVICE_MARK_AT=str(keys_at[0]), EMULATED_DEVICE_MARK=mark)
        if setting is not None:
            settings["CAPTURE_PORT"] = setting
        settings.update(environment or {})
        d2xx_report = os.path.join(self.state, "d2xx-report")
        capture = None
        if d2xx is not None:
            held, d2xx_held = os.path.join(self.state, "com-held"), os.path.join(self.state, "d2xx-held")
            for name in (d2xx_report, held, d2xx_held):
                if os.path.exists(name):
                    os.unlink(name)
            # Either side's open fails while the other is held, as with FTDI's driver.
            settings.update({"STANDIN_D2XX_" + k.upper(): str(v) for k, v in d2xx.items()
                             if k != "library"})
            settings.update(EMULATED_DEVICE_HELD=held, EMULATED_DEVICE_REFUSED_WHILE=d2xx_held,
                            STANDIN_D2XX_COM_HELD=held, STANDIN_D2XX_HELD=d2xx_held,
                            STANDIN_D2XX_REPORT=d2xx_report)
            # Without the library: the program as every other run has it, beside no DLL.
            library = d2xx.get("library", True)
            if library:
                capture = os.path.join(self.d2xx_folders[library], "capture.exe")
        command = self.capture_command(args, capture)
        if script is not None:
            command = ["sh", "-c", script, "sh"] + command
        if driver is not None:
            command = driver + command
        if locale is not None:
            settings.update(LANG=locale, LC_ALL=locale)
            if OPTIONS.build == "wine" and locale == "ja_JP.UTF-8":
                settings.update(LOCPATH=self.locales)
        if language is not None:
            settings.update(CAPTURE_LANG=language)
        if OPTIONS.build == "wine":
            self.end_wineserver()
        error_sink, output_sink = subprocess.PIPE, subprocess.PIPE
        if errors == "file":
            error_sink = open(os.path.join(self.state, "errors"), "w+b")
        elif errors == "pty":
            error_terminal = Terminal()
            error_sink = error_terminal.sink
        if output_to == "pty":
            output_terminal = Terminal()
            output_sink = output_terminal.sink
        process = subprocess.Popen(self.isolated(command, port, port_at), cwd=self.dir,
                                   env=self.environment(settings), stdin=subprocess.DEVNULL,
                                   stdout=output_sink, stderr=error_sink,
                                   start_new_session=True)
        if keys_at is not None:
            def type_keys():
                while process.poll() is None and not os.path.exists(mark):
                    time.sleep(0.001)
                if process.poll() is None:
                    os.write(error_terminal.master, keys_at[1])
            typist = threading.Thread(target=type_keys)
            typist.start()
        try:
            output, error_output = process.communicate(timeout=timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, error_output = process.communicate()
            timed_out = True
        finally:
            if keys_at is not None:
                typist.join()
            if OPTIONS.build == "wine":
                self.end_wineserver()
            if errors == "file":
                error_sink.seek(0)
                error_output = error_sink.read()
                error_sink.close()
            elif errors == "pty":
                error_output = error_terminal.close()
            if output_to == "pty":
                output = output_terminal.close()
        found = []
        for name in sorted(os.listdir(self.state)):
            if name.startswith("report."):
                with open(os.path.join(self.state, name)) as f:
                    found.append({k: int(v) for k, v in (line.split() for line in f)})
        self.assertEqual(timed_out, expect_timeout,
                         f"run {'timed out' if timed_out else 'ended'}: status {process.returncode}, "
                         f"output {output!r}, errors {error_output!r}, device's reports {found}")
        if (OPTIONS.build == "wine" and WINE_LOST_ITS_SERVER in error_output and not made_again
                and errors != "pty"):
            # Wine's client library lost its connection to the wineserver (seen once on a loaded
            # machine): Wine's own line, not the program's. The run is made once more.
            print(f"blackbox: {error_output!r}; run again", file=sys.stderr)
            return self.run_capture(**dict(arguments, made_again=True))
        if errors != "pty" and not expect_timeout and not expect_errors:
            self.assertEqual(error_output, b"", "standard error is no terminal: nothing goes there")
        d2xx_found = None
        if d2xx is not None and os.path.exists(d2xx_report):
            d2xx_found = {"dtr": []}
            with open(d2xx_report) as f:
                for line in f:
                    words = line.split()
                    if words[0] == "dtr":  # level, bit mode, transfers, bytes, microseconds
                        d2xx_found["dtr"].append([int(w) for w in words[1:]])
                    elif len(words) == 2:
                        d2xx_found[words[0]] = int(words[1])
        return Run(process.returncode, output, error_output, found, d2xx_found)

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

    @staticmethod
    def said(run):
        return f"status {run.status}, errors {run.errors!r}, device's reports {run.reports}"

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

    def test_first_frame_of_a_series_is_taken_and_no_pulse_more(self):
        frame = random_frame(21)
        bits = ds.clean(frame, noise_bits=300)
        run = self.run_capture(bits, environment={"EMULATED_DEVICE_FRAMES": "3"})
        self.assert_captured(run, frame, bits)

    def test_device_sends_the_series_device_stream_computes(self):
        if OPTIONS.build == "wine":
            self.skipTest("the device is the same library for both builds: read once, natively")
        frame = random_frame(22)
        stream = ds.clean(frame, noise_bits=100, idle=20)
        expected = stream + ds.series_bits(frame, 2, 3) + "1" * 500
        # The lines read as the program reads them, each pulse's status while RTS is high.
        reader = ("import fcntl, os, struct, sys, termios\n"
                  "fd = os.open('/dev/ttyS0', os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
                  "rts = struct.pack('i', termios.TIOCM_RTS)\n"
                  "fcntl.ioctl(fd, termios.TIOCMBIC, rts)\n"
                  "bits = []\n"
                  "for _ in range(int(sys.argv[1])):\n"
                  "    fcntl.ioctl(fd, termios.TIOCMBIS, rts)\n"
                  "    got = fcntl.ioctl(fd, termios.TIOCMGET, bytes(4))\n"
                  "    bits.append('1' if struct.unpack('i', got)[0] & termios.TIOCM_DSR else '0')\n"
                  "    fcntl.ioctl(fd, termios.TIOCMBIC, rts)\n"
                  "sys.stdout.write(''.join(bits))\n")
        stream_file = os.path.join(self.state, "stream.bits")
        with open(stream_file, "w") as f:
            f.write(stream)
        settings = {"EMULATED_DEVICE_STREAM": stream_file, "EMULATED_DEVICE_TAIL": "1",
                    "EMULATED_DEVICE_FRAMES": "3", "EMULATED_DEVICE_LINES": "dsr"}
        got = subprocess.run(self.isolated([sys.executable, "-c", reader, str(len(expected))]),
                             env=self.environment(settings), capture_output=True, text=True,
                             timeout=120, check=True).stdout
        self.assertEqual(len(got), len(expected))
        period = ds.START_BITS + 8 * FRAME_BYTES
        for k, at in enumerate(range(len(stream), len(expected) - 500, period), 2):
            self.assertTrue(got[at:at + period] == expected[at:at + period], f"frame {k}")
        self.assertTrue(got == expected, "the stream or the tail after the series")
        self.assertNotEqual(ds.series_frame(frame, 2), ds.series_frame(frame, 3))

    # A series of pictures in one run, from a device that sends frame after frame.

    SERIES = {"EMULATED_DEVICE_FRAMES": "0"}
    PERIOD_BITS = START_BITS + 8 * FRAME_BYTES

    def series_pictures(self, frame, count):
        return [self.expected(ds.series_frame(frame, k)) for k in range(1, count + 1)]

    def test_a_series_gives_the_devices_frames_in_order(self):
        frame = random_frame(31)
        bits = ds.clean(frame)
        expected = self.series_pictures(frame, 3)
        cases = [("numbered", ["--frames", "3", "-o", "shot-##.bmp"],
                  ["shot-01.bmp", "shot-02.bmp", "shot-03.bmp"], expected),
                 ("a plain name keeps the last", ["--frames", "2", "-o", "latest.bmp"],
                  ["latest.bmp"], expected[1:2]),
                 ("no name", ["--frames=2"], ["output-0001.bmp", "output-0002.bmp"],
                  expected[:2])]
        for name, args, names, pictures in cases:
            with self.subTest(name):
                self.clear()
                run = self.run_capture(bits, args=args, environment=self.SERIES)
                self.assertEqual((run.status, run.output), (0, b""), self.said(run))
                self.assertEqual(sorted(os.listdir(self.dir)), names)
                for picture_name, picture in zip(names, pictures):
                    self.assertTrue(self.picture(picture_name) == picture, picture_name)
                report = run.report()
                count = int(args[1]) if len(args) > 1 else 2
                self.assertEqual(report["pulses"], len(bits) + (count - 1) * self.PERIOD_BITS,
                                 "no pulse after the last frame")
                self.assertEqual(report["rts_at_exit"], 0)

    def test_a_series_to_standard_output_and_as_png(self):
        frame = random_frame(32)
        bits = ds.clean(frame)
        expected = self.series_pictures(frame, 2)
        with self.subTest("-o - --frames 2: two whole bitmaps"):
            run = self.run_capture(bits, args=["-o", "-", "--frames", "2"],
                                   environment=self.SERIES)
            self.assertEqual(run.status, 0, self.said(run))
            self.assertTrue(run.output == expected[0] + expected[1])
            self.assertEqual(os.listdir(self.dir), [])
        for args, names in [(["--frames", "2", "-o", "shot-#.PNG"], ["shot-1.PNG", "shot-2.PNG"]),
                            (["--frames", "2", "-o", "-", "--format", "png"], None)]:
            with self.subTest(" ".join(args)):
                self.clear()
                run = self.run_capture(bits, args=args, environment=self.SERIES)
                self.assertEqual(run.status, 0, self.said(run))
                if names is None:
                    found = [run.output]
                    # One PNG after another: the first ends with its IEND chunk.
                    end = run.output.index(b"IEND") + 8
                    found = [run.output[:end], run.output[end:]]
                else:
                    self.assertEqual(sorted(os.listdir(self.dir)), names)
                    found = [self.picture(n) for n in names]
                for png, bitmap in zip(found, expected):
                    self.assertEqual(png[:8], png_decoded.SIGNATURE)
                    chunks = png_decoded.chunks(png)
                    self.assertTrue(all(stored == worked for _, _, stored, worked in chunks))
                    raw = zlib.decompress(b"".join(body for kind, body, _, _ in chunks
                                                   if kind == b"IDAT"))
                    rows = [raw[r * (1 + 96 * 3) + 1:(r + 1) * (1 + 96 * 3)] for r in range(72)]
                    self.assertTrue(rows == png_decoded.bitmap_rows(bitmap), "pixels differ")

    def test_a_series_named_by_the_time_its_hunts_began(self):
        frame = random_frame(33)
        bits = ds.clean(frame)
        expected = self.series_pictures(frame, 2)
        pattern = "at-%Y-%m-%d_%H%M%S_%j_#.bmp"
        before = time.time()
        run = self.run_capture(bits, args=["--frames", "2", "-o", pattern],
                               environment=self.SERIES)
        after = time.time()
        self.assertEqual(run.status, 0, self.said(run))
        found = sorted(os.listdir(self.dir), key=lambda n: n.split("_")[-1])
        self.assertEqual(len(found), 2, found)
        for k, (name, picture) in enumerate(zip(found, expected), 1):
            could_be = {time.strftime(pattern.replace("#", str(k)), time.localtime(t))
                        for t in range(int(before), int(after) + 1)}
            self.assertIn(name, could_be)
            self.assertTrue(self.picture(name) == picture, name)
        self.assertLessEqual(found[0].split("_")[:2], found[1].split("_")[:2])

    def test_every_holds_each_picture_to_its_slot(self):
        frame = random_frame(34)
        bits = ds.clean(frame)

        def gap(extra):
            self.clear()
            run = self.run_capture(bits, args=["--frames", "2", "-o", "s#.bmp"] + extra,
                                   environment=self.SERIES)
            self.assertEqual(run.status, 0, self.said(run))
            ends = [os.stat(os.path.join(self.dir, n)).st_mtime_ns / 1e9 for n in
                    ("s1.bmp", "s2.bmp")]
            return ends[1] - ends[0]

        frame_time = gap([])  # each picture follows the last at once: about one frame apart
        every = round(3 * frame_time, 3)
        held = gap(["--every", f"{every:.3f}"])
        # The second picture cannot begin before its slot; it then takes a frame's time, as
        # the first did.
        self.assertGreater(held / frame_time, 0.9 * every / frame_time)
        self.assertLess(held / frame_time, every / frame_time + 1.5)

    def test_a_series_that_ends_early_keeps_the_pictures_saved(self):
        frame = random_frame(35)
        bits = ds.clean(frame)
        expected = self.series_pictures(frame, 2)
        third = len(bits) + self.PERIOD_BITS + START_BITS + 2000
        cases = [("port lost in the third", dict(fail_at=third), 255, ["s1.bmp", "s2.bmp"])]
        if OPTIONS.build == "native":
            second = len(bits) + START_BITS + 4000
            cases.append(("Ctrl+C in the second", dict(kill_at=second, kill_signal=signal.SIGINT),
                          128 + signal.SIGINT, ["s1.bmp"]))
        for name, how, status, kept in cases:
            with self.subTest(name):
                self.clear()
                run = self.run_capture(bits, args=["--frames", "3", "-o", "s#.bmp"],
                                       environment=self.SERIES, expect_errors=True, **how)
                self.assertEqual(run.status, status, self.said(run))
                if status == 255:
                    self.assertEqual(run.output, message(PORT_LOST))
                self.assertEqual(sorted(os.listdir(self.dir)), kept)
                for picture_name, picture in zip(kept, expected):
                    self.assertTrue(self.picture(picture_name) == picture, picture_name)
                if "fail_at" not in how:  # an unplugged port takes no call, RTS's lowering too
                    self.assertEqual(run.report()["rts_at_exit"], 0)

    # How a run names its pictures: none of the run replaced by another, none from before the run
    # replaced by a # pattern, a plain name and a time-field name replacing as documented.

    def put_files(self, files):
        for name, contents in files.items():
            os.makedirs(os.path.join(self.dir, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(contents)

    def listing(self):
        return sorted(os.path.relpath(os.path.join(top, name), self.dir)
                      for top, _, names in os.walk(self.dir) for name in names)

    def test_names_never_replace_a_picture_of_the_run(self):
        if OPTIONS.build == "wine":
            self.skipTest("the naming is portable code: read natively")
        frame = random_frame(36)
        bits = ds.clean(frame)
        expected = self.series_pictures(frame, 5)
        old = [random.Random(k).randbytes(100) for k in range(6)]
        today = time.strftime("%Y%m%d")
        year = time.strftime("%Y")

        # Each: the arguments, the files already there, the pictures the run must leave in the
        # order saved (None: the names any of the patterns could give, worked out below), and
        # the files from before that must be unchanged.
        cases = [
            ("%H%M%S over five frames", ["--frames", "5", "-o", "s-%H%M%S.bmp"], {}, None, {}),
            ("one year for five frames: suffixes", ["--frames", "5", "-o", "s-%Y.bmp"], {},
             [f"s-{year}.bmp"] + [f"s-{year}-{k}.bmp" for k in range(2, 6)], {}),
            ("a second run of a # pattern", ["--frames", "5"],
             {f"output-{k:04}.bmp": old[k] for k in range(1, 6)},
             [f"output-{k:04}.bmp" for k in range(6, 11)],
             {f"output-{k:04}.bmp": old[k] for k in range(1, 6)}),
            ("past the highest number, not the count", ["--frames", "2", "-o", "p-##.bmp"],
             {"p-07.bmp": old[1], "p-x.bmp": old[2], "p-123.bmp": old[3]},
             ["p-124.bmp", "p-125.bmp"],
             {"p-07.bmp": old[1], "p-x.bmp": old[2], "p-123.bmp": old[3]}),
            ("a plain name is replaced, as documented", ["--frames", "2", "-o", "latest.bmp"],
             {"latest.bmp": old[1]}, None, {}),
            ("a time-field name replaces an earlier run's",
             ["--frames", "2", "-o", "day-%Y%m%d.bmp"], {f"day-{today}.bmp": old[1]},
             [f"day-{today}.bmp", f"day-{today}-2.bmp"], {}),
            ("the directory's # and % as they stand", ["--frames", "2", "-o", "r#%/p-#.bmp"],
             {"r#%/p-3.bmp": old[1]}, ["r#%/p-4.bmp", "r#%/p-5.bmp"], {"r#%/p-3.bmp": old[1]}),
        ]
        for name, args, before, pictures, kept in cases:
            with self.subTest(name):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.put_files(before)
                count = int(args[1])
                run = self.run_capture(bits, args=args, environment=self.SERIES)
                self.assertEqual((run.status, run.output), (0, b""), self.said(run))
                found = self.listing()
                if name.startswith("%H%M%S"):
                    # In the order saved: by time, then by suffix within a second.
                    pictures = sorted(found, key=lambda n: (n[2:8], len(n), n))
                    self.assertTrue(all(re.fullmatch(r"s-\d{6}(-\d+)?\.bmp", n) for n in found),
                                    found)
                elif name.startswith("a plain"):
                    pictures = ["latest.bmp"]
                    expected_here = expected[count - 1:count]
                self.assertEqual(sorted(set(found) - set(kept)), sorted(pictures))
                self.assertEqual(len(pictures), 1 if name.startswith("a plain") else count)
                wanted = expected_here if name.startswith("a plain") else expected[:count]
                for picture_name, picture in zip(pictures, wanted):
                    self.assertTrue(self.picture(picture_name) == picture, picture_name)
                for kept_name, contents in kept.items():
                    self.assertEqual(self.picture(kept_name), contents, kept_name)

    def test_a_directory_that_cannot_be_listed_keeps_its_pictures(self):
        if OPTIONS.build == "wine":
            self.skipTest("the naming is portable code: read natively")
        if os.geteuid() != 0:
            self.skipTest("runs the program as another user, which needs root")
        frame = random_frame(41)
        expected = self.series_pictures(frame, 2)
        old = b"a picture from before the run"
        shots = os.path.join(self.dir, "shots")
        os.mkdir(shots)
        self.put_files({"shots/p-1.bmp": old})
        # Write and search only: names can be made and looked up there, not listed.
        os.chmod(shots, 0o333)
        self.addCleanup(os.chmod, shots, 0o755)
        for folder in (self.scratch, self.dir, self.state):
            os.chmod(folder, 0o777)
        script = ('chmod 666 /dev/ttyS0 && exec setpriv --reuid=65534 --regid=65534 '
                  '--clear-groups "$@"')
        # The directory cannot be opened to be synced either: its warning is expected.
        run = self.run_capture(ds.clean(frame), args=["--frames", "2", "-o", "shots/p-#.bmp"],
                               script=script, environment=self.SERIES, expect_errors=True)
        os.chmod(shots, 0o755)
        self.assertEqual((run.status, run.output), (0, b""), self.said(run))
        self.assertEqual(sorted(os.listdir(shots)), ["p-1.bmp", "p-2.bmp", "p-3.bmp"])
        self.assertEqual(self.picture("shots/p-1.bmp"), old)
        for k, picture in zip((2, 3), expected):
            self.assertTrue(self.picture(f"shots/p-{k}.bmp") == picture, k)

    def test_format_and_name_agree(self):
        if OPTIONS.build == "wine":
            self.skipTest("the naming is portable code: read natively")
        bits = ds.clean(random_frame(37))
        png, bmp = png_decoded.SIGNATURE, b"BM"
        cases = [(["--format", "png"], 0, {"output.png": png}),
                 (["--format", "png", "--frames", "2"], 0,
                  {"output-0001.png": png, "output-0002.png": png}),
                 (["--format", "bmp", "--frames", "2"], 0,
                  {"output-0001.bmp": bmp, "output-0002.bmp": bmp}),
                 (["-o", "x.txt"], 0, {"x.txt": bmp}),
                 (["-o", "x.jpg"], 2, {}),
                 (["-o", "x-#.WebP", "--frames", "2"], 2, {})]
        for args, status, files in cases:
            with self.subTest(args=args):
                self.clear()
                run = self.run_capture(bits, args=args, environment=self.SERIES,
                                       expect_errors=status != 0)
                self.assertEqual((run.status, run.output), (status, b""), self.said(run))
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(files))
                for file_name, start in files.items():
                    self.assertEqual(self.picture(file_name)[:len(start)], start, file_name)
                if status == 2:
                    self.assertEqual(run.reports, [], "the port was opened")
                    self.assertEqual(
                        error_text(run.errors),
                        "capture: pictures are written as PNG (.png) or BMP (.bmp; any other "
                        f"ending), and this name's ending is another image format's: {args[1]} "
                        "(usage: capture --help)\n")

    def deep_directory(self, name_chars, file_name):
        """A directory so deep that `file_name` in it makes a name of `name_chars` characters,
        made from self.dir, whose own path does not count."""
        left = name_chars - len(file_name) - 1
        parts = []
        while left > 0:
            part = min(200, left)
            if left - part == 1:  # no room for a one-character step after its slash
                part -= 2
            parts.append("d" * part)
            left -= part + 1
        deep = "/".join(parts)
        self.assertEqual(len(deep) + 1 + len(file_name), name_chars)
        subprocess.check_call(["mkdir", "-p", deep], cwd=self.dir)
        return deep

    def test_a_name_too_long_once_expanded_is_a_write_failure(self):
        if OPTIONS.build == "wine":
            self.skipTest("Windows' paths are far shorter: read natively")
        frame = random_frame(38)
        bits = ds.clean(frame)
        expected = self.series_pictures(frame, 9)
        longest = 4078  # a path's 4095 characters less the temporary file's suffix
        for case in ("a single picture", "a series"):
            with self.subTest(case):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                file_name = "p%Y.bmp" if case == "a single picture" else "p-#.bmp"
                deep = self.deep_directory(longest, file_name)
                pattern = deep + "/" + file_name
                args = ["-o", pattern] + ([] if case == "a single picture" else ["--frames", "10"])
                run = self.run_capture(bits, args=args, environment=self.SERIES,
                                       expect_errors=True)
                self.assertEqual(run.status, 255, self.said(run))
                self.assertEqual(decoded(run.output),
                                 decoded(message(pattern.encode() + WRITE_FAILED[10:])))
                self.assertTrue(error_text(run.errors).startswith("capture: cannot write "))
                self.assertTrue(error_text(run.errors).endswith(": the name is too long\n"),
                                run.errors)
                # Deeper than a path reaches: walked down a step at a time.
                directory = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
                for part in deep.split("/"):
                    step = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=directory)
                    os.close(directory)
                    directory = step
                self.addCleanup(os.close, directory)
                saved = sorted(os.listdir(directory))
                if case == "a single picture":
                    self.assertEqual(saved, [])
                    self.assertEqual(run.reports, [], "the port was opened for it")
                else:
                    names = [f"p-{k}.bmp" for k in range(1, 10)]
                    self.assertEqual(saved, sorted(names))
                    for picture_name, picture in zip(names, expected):
                        with open(os.open(picture_name, os.O_RDONLY, dir_fd=directory),
                                  "rb") as f:
                            self.assertTrue(f.read() == picture, picture_name)
                    self.assertEqual(run.report()["rts_at_exit"], 0)

    def test_a_picture_to_standard_output_cut_short_by_its_last_buffer_fails(self):
        if OPTIONS.build == "wine":
            self.skipTest("Wine's own files are limited too")
        # 40 blocks of 512 bytes: the limit falls in the bitmap's last 4 KB, which only the
        # final flush writes.
        script = 'ulimit -f 40 && exec "$@" > piped.bmp'
        run = self.run_capture(ds.clean(random_frame(39)), args=["-o", "-"], script=script,
                               expect_errors=True)
        self.assertEqual(run.status, 255, self.said(run))
        self.assertEqual(error_text(run.errors),
                         decoded(message(b"-" + WRITE_FAILED[10:])) +
                         "capture: cannot write standard output: the file would be larger than "
                         "allowed (a file-size limit)\n")
        self.assertEqual(os.path.getsize(os.path.join(self.dir, "piped.bmp")), 40 * 512)

    def test_windows_device_names_are_refused_before_the_port(self):
        if OPTIONS.build != "wine":
            self.skipTest("only Windows takes these names for devices")
        names = ["NUL.bmp", "com2.png", "aux", "Lpt9.x.bmp", "CON", "prn .bmp", "NUL:"]
        runs, reports = self.run_each([["-o", n] for n in names], ds.clean(random_frame(40)),
                                      expect_errors=True)
        for name, run in zip(names, runs):
            with self.subTest(name):
                self.assertEqual(run.status, 255)
                self.assertEqual(decoded(run.output),
                                 decoded(message(name.encode() + WRITE_FAILED[10:])))
                self.assertEqual(error_text(run.errors),
                                 f"capture: cannot write {name}: Windows takes this name for a "
                                 "device (NUL, CON, PRN, AUX, COM1-COM9, LPT1-LPT9, with any "
                                 "extension)\n")
        self.assertEqual(reports, [], "the port was opened")
        self.assertEqual(os.listdir(self.dir), [])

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

    def test_replaces_an_existing_picture(self):
        self.put_old_picture()
        frame = random_frame(8)
        bits = ds.clean(frame)
        self.assert_captured(self.run_capture(bits), frame, bits)

    def test_port_named_by_the_setting(self):
        frame = random_frame(12)
        bits = ds.clean(frame)
        if OPTIONS.build == "wine":
            self.link_com12()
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
            run = self.run_capture(bits, setting=missing, expect_errors=True)
            self.assertEqual((run.status, run.output), (255, message(OPEN_FAILED)))
            self.assertIn(missing, error_text(run.errors))
            self.assertEqual(self.picture(), old)
            self.assertEqual(run.reports, [])

    # The command line.

    def link_com12(self):
        """Under Wine, COM12 is whatever the prefix's dosdevices/com12 names: here /dev/ttyS4."""
        link = os.path.join(self.prefix, "dosdevices", "com12")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink("/dev/ttyS4", link)

    def assert_port_untouched(self, run):
        # The emulated device reports only on a port that was opened.
        self.assertEqual(run.reports, [], "the port was opened")

    def run_each(self, argument_lists, stream="", **how):
        """Runs the build once for each list of arguments, one after another in one isolated
        run (under Wine, with one wineserver for them all), the device attached and sending
        `stream`. Returns a Run for each, and the reports of any that opened the port."""
        with open(os.path.join(self.state, "cases.json"), "w") as f:
            json.dump(argument_lists, f)
        run = self.run_capture(stream, driver=[sys.executable, "-c", EACH_RUN], **how)
        with open(os.path.join(self.state, "results.json")) as f:
            runs = [Run(status, bytes.fromhex(output), bytes.fromhex(errors), [])
                    for status, output, errors in json.load(f)]
        self.assertEqual(len(runs), len(argument_lists))
        return runs, run.reports

    def test_help_and_version_with_a_device_attached(self):
        asks = [["--help"], ["-h"], ["--version"], ["-V"]]
        if OPTIONS.build == "wine":
            asks.append(["/?"])
        old = self.put_old_picture()
        runs, reports = self.run_each(asks, ds.clean(random_frame(4)))
        for args, run in zip(asks, runs):
            with self.subTest(args=args):
                self.assertEqual((run.status, run.errors), (0, b""))
                if args[0] in ("-V", "--version"):
                    lines = decoded(run.output).splitlines()
                    self.assertEqual(lines[:2],
                                     ["capture " + project_version().decode(), "Licence: MIT"])
                    # What the build can reach: Windows names FTDI's library without loading it.
                    reach = ("FTDI chips: bit-bang through FTDI's D2XX library (ftd2xx.dll)"
                             if OPTIONS.build == "wine" else "USB fast paths: ")
                    self.assertEqual(len(lines), 3)
                    self.assertTrue(lines[2].startswith(reach), lines[2])
                else:
                    self.assertEqual(help_options(decoded(run.output)), expected_help_options())
        # The emulated device reports only on a port that was opened.
        self.assertEqual(reports, [], "the port was opened")
        self.assertEqual(self.picture(), old)
        self.assertEqual(os.listdir(self.dir), ["output.bmp"])

    def test_help_and_version_that_cannot_be_written_fail(self):
        # The port list too: what cannot be written is a failure, whatever was asked.
        for args in (["--help"], ["--version"], ["-l"]):
            with self.subTest(args=args):
                run = self.run_capture(args=args, script='"$@" > /dev/full')
                self.assertEqual((run.status, run.errors), (255, b""))
                self.assertEqual(run.reports, [])

    def test_help_manual_page_and_readme_agree(self):
        run = self.run_capture(args=["--help"])
        self.assertEqual(run.status, 0)
        shown = help_options(decoded(run.output))
        self.assertEqual(shown, expected_help_options())
        with open(os.path.join(ROOT, "docs", "capture.1")) as f:
            manual = f.read()
        section = manual.split(".SH OPTIONS", 1)[1].split("\n.SH ", 1)[0]
        in_manual = {o.replace("\\-", "-")
                     for o in re.findall(r"\\-(?:\\-)?[A-Za-z]+(?:\\-[A-Za-z]+)*", section)}
        self.assertEqual(in_manual, NATIVE_HELP_OPTIONS)
        # The help as shown in the behaviour's long form (the README has the options' table).
        with open(os.path.join(ROOT, "docs", "design.md")) as f:
            design = f.read()
        usage = design.split("```text\n$ capture --help\n", 1)[1].split("```", 1)[0]
        self.assertEqual(help_options(usage), NATIVE_HELP_OPTIONS)
        if OPTIONS.build == "native":
            self.assertEqual(decoded(run.output), usage, "docs/design.md shows the help as it is")
        with open(os.path.join(ROOT, "README.md")) as f:
            table = f.read().split("\n| option | effect |\n", 1)[1].split("\n\n", 1)[0]
        in_readme = set(re.findall(r"(?<![\w-])--?[A-Za-z]+(?:-[A-Za-z]+)*",
                                   "".join(row.split(" | ")[0] for row in table.splitlines())))
        self.assertEqual(in_readme, NATIVE_HELP_OPTIONS)

    def test_help_fits_eighty_columns_in_both_languages(self):
        # By display width: a full-width character takes two columns.
        for language in ("en", "ja"):
            with self.subTest(language=language):
                run = self.run_capture(args=["--help"], language=language)
                self.assertEqual(run.status, 0)
                text = decoded(run.output)
                self.assertTrue(text.startswith(HELP_START[language]), text[:80])
                for line in text.splitlines():
                    width = sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)
                    self.assertLessEqual(width, 80, line)
                # The last line points somewhere that works from the source tree too.
                last = text.splitlines()[-1]
                if OPTIONS.build == "wine":
                    self.assertTrue(last.endswith("README.md"), last)
                else:
                    self.assertIn("man -l docs/capture.1", last)
                    self.assertTrue(os.path.isfile(os.path.join(ROOT, "docs", "capture.1")))

    def test_every_long_option_in_the_manual_page_and_the_help(self):
        # The option table as the program reads it, from its source.
        with open(os.path.join(ROOT, "run", "options.cpp")) as f:
            table = f.read().split("const option LONG_OPTIONS[] = {", 1)[1].split("};", 1)[0]
        long_options = re.findall(r'\{"([a-z-]+)",', table)
        self.assertIn("output", long_options)
        with open(os.path.join(ROOT, "docs", "capture.1")) as f:
            manual = f.read()
        synopsis = manual.split(".SH SYNOPSIS", 1)[1].split("\n.SH ", 1)[0]
        options = manual.split(".SH OPTIONS", 1)[1].split("\n.SH ", 1)[0]
        helps = {}
        for language in ("en", "ja"):
            run = self.run_capture(args=["--help"], language=language)
            helps[language] = decoded(run.output)
        for name in long_options:
            with self.subTest(option=name):
                roff = "\\-\\-" + name.replace("-", "\\-")
                self.assertIn(roff, options, "the manual page's OPTIONS")
                self.assertIn(roff, synopsis, "the manual page's SYNOPSIS")
                for language, text in helps.items():
                    self.assertIn("--" + name, text, f"the help in {language}")

    def test_picture_to_another_file(self):
        frame = random_frame(16)
        bits = ds.clean(frame)
        pictures = os.path.join(self.state, "pictures")
        relative = os.path.join("..", os.path.basename(self.state), "pictures", "new.bmp")
        forms = [["-o", relative], ["--output", relative], ["--output=" + relative],
                 ["-o" + relative], ["--out=" + relative], ["--outp", relative],
                 ["-o", relative, "--"]]
        if OPTIONS.build == "wine":
            forms.append(["-o", relative.replace("/", "\\")])
        # The current directory is read-only: the temporary file has to go beside the picture.
        read_only = ('mount --bind "$PWD" "$PWD" && mount -o remount,bind,ro "$PWD" && '
                     'cd "$PWD" && "$@"')
        for args in forms:
            with self.subTest(args=args):
                self.clear()
                shutil.rmtree(pictures, ignore_errors=True)
                os.mkdir(pictures)
                with open(os.path.join(pictures, "new.bmp"), "wb") as f:
                    f.write(b"an older picture")
                old = self.put_old_picture()
                run = self.run_capture(bits, args=args, script=read_only)
                self.assertEqual((run.status, run.output), (0, b""))
                with open(os.path.join(pictures, "new.bmp"), "rb") as f:
                    self.assertTrue(f.read() == self.expected(frame), "not the oracle's picture")
                self.assertEqual(os.listdir(pictures), ["new.bmp"])
                self.assertEqual(self.picture(), old)
                self.assertEqual(os.listdir(self.dir), ["output.bmp"])
                self.assertEqual(run.report()["rts_at_exit"], 0)

    def test_picture_where_it_cannot_be_written(self):
        frame = random_frame(17)
        bits = ds.clean(frame)
        # Both hold for root: a path through a file, and a read-only mount.
        with open(os.path.join(self.dir, "not-a-directory"), "wb") as f:
            f.write(b"a file")
        read_only = ('mkdir -p ro && mount --bind ro ro && mount -o remount,bind,ro ro && "$@"')
        # Wine takes a path through a file for a missing one, and a read-only mount for no access.
        through_a_file = (WINE_REASONS if OPTIONS.build == "wine" else REASONS)[
            "through a file"]
        read_only_reason = (WINE_REASONS if OPTIONS.build == "wine" else REASONS)["read-only"]
        cases = [("not-a-directory/new.bmp", "not-a-directory/new.bmp", None, through_a_file),
                 ("ro/new.bmp", "ro/new.bmp", read_only, read_only_reason),
                 ("ro/a\x1b[2Jb.bmp", "ro/a?[2Jb.bmp", read_only,
                  WINE_REASONS["bad name"] if OPTIONS.build == "wine" else read_only_reason)]
        for picture, shown, script, reason in cases:
            with self.subTest(picture=picture):
                old = self.put_old_picture()
                ro = os.path.join(self.dir, "ro")
                os.makedirs(ro, exist_ok=True)
                with open(os.path.join(ro, "new.bmp"), "wb") as f:
                    f.write(old[:100])
                before = sorted(os.listdir(self.dir)), sorted(os.listdir(ro))
                run = self.run_capture(bits, args=["-o", picture], script=script,
                                       expect_errors=True)
                self.assertEqual(run.status, 255)
                said = shown.encode() + "の書き込みに失敗しました".encode("shift_jis")
                self.assertEqual(run.output, message(said))
                self.assertEqual(error_text(run.errors),
                                 f"capture: cannot write {shown}: {reason['en']}\n")
                self.assertEqual(self.picture(), old)
                with open(os.path.join(ro, "new.bmp"), "rb") as f:
                    self.assertEqual(f.read(), old[:100])
                self.assertEqual((sorted(os.listdir(self.dir)), sorted(os.listdir(ro))), before)
                self.assertEqual(run.reports, [], "known before the port is opened")

    def test_port_named_by_the_option(self):
        frame = random_frame(18)
        bits = ds.clean(frame)
        if OPTIONS.build == "wine":
            self.link_com12()
            named, missing = "COM12", "COM9"
        else:
            named, missing = "/dev/ttyS4", "/dev/ttyS9"
        for args in (["-p", named], ["--port", named], ["--port=" + named]):
            with self.subTest(args=args, setting=missing):
                self.clear()
                # The setting names a port that is not there: the option wins.
                run = self.run_capture(bits, port_at="/dev/ttyS4", setting=missing, args=args)
                self.assert_captured(run, frame, bits)
        with self.subTest(args=["-p", missing], setting=named):
            self.clear()
            old = self.put_old_picture()
            run = self.run_capture(bits, port_at="/dev/ttyS4", setting=named,
                                   args=["-p", missing], expect_errors=True)
            self.assertEqual((run.status, run.output), (255, message(OPEN_FAILED)))
            self.assertIn(missing, error_text(run.errors))
            self.assertEqual(self.picture(), old)
            self.assert_port_untouched(run)

    def test_arguments_refused(self):
        end = " (使い方: capture --help)"
        cases = [(["--bogus"], "不明なオプションです: --bogus"),
                 (["-o"], "-oの値がありません"),
                 (["--port="], "--portの値がありません"),
                 (["-o", "a.bmp", "--output", "b.bmp"], "--outputは一度しか指定できません"),
                 (["picture.bmp"], "余分な引数です: picture.bmp"),
                 # The first word that is no option ends them: what follows is not read.
                 (["-o", "x.bmp", "word", "--help"], "余分な引数です: word"),
                 (["--", "-o", "x.bmp"], "余分な引数です: -o"),
                 (["--outputs=x.bmp"], "不明なオプションです: --outputs=x.bmp"),
                 (["--out="], "--outの値がありません"),
                 (["-x\x1b[2J"], "不明なオプションです: -x?[2J")]
        if OPTIONS.build == "native":
            cases.append((["/?"], "余分な引数です: /?"))
        old = self.put_old_picture()
        # Were arguments expanded as file names (as some C runtimes do on Windows), "*" would
        # come in as output.bmp.
        cases.append((["*"], "余分な引数です: *"))
        runs, reports = self.run_each([args for args, _ in cases], ds.clean(random_frame(19)),
                                      locale="ja_JP.UTF-8")
        for (args, said), run in zip(cases, runs):
            with self.subTest(args=args):
                self.assertEqual((run.status, run.output), (2, b""))
                self.assertEqual(run.errors, message(("capture: " + said + end).encode("shift_jis")))
        self.assertEqual(reports, [], "the port was opened")
        self.assertEqual(self.picture(), old)
        self.assertEqual(os.listdir(self.dir), ["output.bmp"])

    def test_one_rule_for_the_command_line(self):
        """-l, --help and --version take the rule every capture takes: a word that is no option,
        or an option that does not go with them, is refused with status 2 and one line naming
        it; nothing opened, no file touched."""
        end = " (usage: capture --help)"
        alone = "capture: -l, --help and --version go alone, with no other argument: "
        # The arguments, the status, how standard output starts, standard error.
        cases = [(["-l", "extra"], 2, "", "capture: unexpected argument: extra" + end),
                 (["-l", "--bogus"], 2, "", "capture: unknown option: --bogus" + end),
                 (["-l", "-o"], 2, "", "capture: -o needs a value" + end),
                 (["-l", "-o", "x.bmp"], 2, "", alone + "-o" + end),
                 (["-o", "x.bmp", "--list-ports"], 2, "", alone + "--list-ports" + end),
                 (["--help", "extra"], 2, "", "capture: unexpected argument: extra" + end),
                 (["--version", "extra"], 2, "", "capture: unexpected argument: extra" + end),
                 (["--help", "--version"], 2, "", alone + "--version" + end),
                 (["--frames", "2", "-V"], 2, "", alone + "-V" + end),
                 (["--preview", "--help"], 2, "", alone + "--help" + end),
                 (["-l"], 0, "" if OPTIONS.build == "wine" else "/dev/ttyS0", None),
                 (["--help"], 0, HELP_START["en"], None),
                 (["--version"], 0, "capture ", None)]
        if OPTIONS.build == "wine":
            cases.append((["/?", "extra"], 2, "", "capture: unexpected argument: extra" + end))
            cases.append((["-o", "x.bmp", "/?"], 2, "", alone + "/?" + end))
        old = self.put_old_picture()
        runs, reports = self.run_each([args for args, _, _, _ in cases],
                                      ds.clean(random_frame(23)), locale="C.UTF-8")
        for (args, status, output, errors), run in zip(cases, runs):
            with self.subTest(args=args):
                self.assertEqual(run.status, status, self.said(run))
                if status == 0:
                    self.assertTrue(decoded(run.output).startswith(output), run.output[:200])
                    self.assertEqual(run.errors, b"")
                else:
                    self.assertEqual(run.output, b"")
                    self.assertEqual(run.errors, error_line(errors))
        self.assertEqual(reports, [], "the port was opened")
        self.assertEqual(self.picture(), old)
        self.assertEqual(os.listdir(self.dir), ["output.bmp"])

    def test_every_without_frames_is_a_series_until_stopped(self):
        # Here it stops when the device does: --timeout gives up on the third picture's wait.
        frame = random_frame(24)
        expected = self.series_pictures(frame, 2)
        run = self.run_capture(ds.clean(frame), args=["--every", "0.2", "--timeout", "2"],
                               environment={"EMULATED_DEVICE_FRAMES": "2"}, expect_errors=True)
        first = "COM1" if OPTIONS.build == "wine" else "/dev/ttyS0"
        self.assertEqual((run.status, run.output), (3, b""), self.said(run))
        self.assertEqual(run.errors, error_line(
            f"capture: no start signal from the device on {first} within 2 s; the pictures saved "
            "before it stay"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["output-0001.bmp", "output-0002.bmp"])
        for name, picture in zip(["output-0001.bmp", "output-0002.bmp"], expected):
            self.assertTrue(self.picture(name) == picture, name)

    # The language: the stdout lines never change; everything else follows the locale.

    def test_locale_matrix(self):
        missing = "COM9" if OPTIONS.build == "wine" else "/dev/ttyS9"
        asks = [["-p", missing], ["--help"], ["--bogus"]]
        # Each locale, and CAPTURE_LANG over it: the language everything but stdout's lines takes.
        cases = [("ja_JP.UTF-8", None, "ja"), ("en_US.UTF-8", None, "en"), ("C", None, "en"),
                 (None, None, "en"), ("C", "ja", "ja"), ("ja_JP.UTF-8", "en", "en")]
        failed_line = {}
        for locale, chosen, language in cases:
            with self.subTest(locale=locale, CAPTURE_LANG=chosen):
                old = self.put_old_picture()
                runs, reports = self.run_each(asks, ds.clean(random_frame(20)), locale=locale,
                                              language=chosen)
                failed, helped, refused = runs
                self.assertEqual((failed.status, failed.output), (255, message(OPEN_FAILED)))
                failed_line[(locale, chosen)] = failed.output
                opening = {"en": f"capture: cannot open {missing}: ",
                           "ja": f"capture: {missing}を開けません: "}[language]
                self.assertTrue(error_text(failed.errors).startswith(opening), failed.errors)
                self.assertEqual((helped.status, helped.errors), (0, b""))
                self.assertEqual(help_options(decoded(helped.output), language),
                                 expected_help_options())
                self.assertEqual((refused.status, refused.output), (2, b""))
                self.assertEqual(refused.errors, error_line(REFUSAL[language]))
                self.assertEqual(reports, [], "the port was opened")
                self.assertEqual(self.picture(), old)
        self.assertEqual(len(set(failed_line.values())), 1, "stdout's line is the same in each")

    # Checked before the first pulse.

    def test_output_refused_before_the_first_pulse(self):
        """Each output that is no regular file, or cannot be made, is refused before the first
        pulse, in both languages, and what stands there is left as it was."""
        reasons = WINE_REASONS if OPTIONS.build == "wine" else REASONS
        os.mkdir(os.path.join(self.dir, "a-directory"))
        os.mkdir(os.path.join(self.dir, "ro"))
        with open(os.path.join(self.dir, "target.bmp"), "wb") as f:
            f.write(b"pointed to")
        read_only = ('mkdir -p ro && mount --bind ro ro && mount -o remount,bind,ro ro && "$@"')
        stands = {"directory": {"en": "it is a directory", "ja": "ディレクトリです"},
                  "link": {"en": "it is a symbolic link", "ja": "シンボリックリンクです"},
                  "fifo": {"en": "it is a FIFO", "ja": "FIFOです"},
                  "device": {"en": "it is a character device", "ja": "キャラクタデバイスです"}}
        # (name, picture, what to make there, script, the reason's words, Wine too)
        cases = [("missing directory", "no-such-dir/x.bmp", None, None, reasons["missing"], True),
                 ("a directory", "a-directory", None, None, stands["directory"], True),
                 ("read-only directory", "ro/x.bmp", None, read_only, reasons["read-only"], True),
                 # Wine has no FIFOs, devices or links of its own to show: Linux alone.
                 ("a FIFO", "fifo", lambda p: os.mkfifo(p), None, stands["fifo"], False),
                 ("a character device", "null", lambda p: os.mknod(p, 0o666 | stat.S_IFCHR,
                                                                   os.makedev(1, 3)),
                  None, stands["device"], False),
                 ("a link to a file", "link.bmp", lambda p: os.symlink("target.bmp", p), None,
                  stands["link"], False),
                 ("a link to a device", "output.bmp", lambda p: os.symlink("/dev/null", p), None,
                  stands["link"], False)]
        for (name, picture, make, script, reason, wine), language in itertools.product(
                cases, ("en", "ja")):
            if OPTIONS.build == "wine" and not wine:
                continue
            with self.subTest(name, language=language):
                path = os.path.join(self.dir, picture)
                if os.path.lexists(path) and picture == "output.bmp":
                    os.unlink(path)
                if make is not None and not os.path.lexists(path):
                    try:
                        make(path)
                    except PermissionError:
                        self.skipTest(f"{name}: cannot be made here")
                old = self.put_old_picture() if picture != "output.bmp" else None
                before = sorted(os.listdir(self.dir)), os.lstat(path) if make else None
                # The device never starts: without the check the run would wait for ever.
                args = ["-o", picture] if picture != "output.bmp" else []
                run = self.run_capture("", args=args, script=script, timeout=60,
                                       language=language, expect_errors=True)
                self.assertEqual(run.status, 255)
                said = picture.encode() + "の書き込みに失敗しました".encode("shift_jis")
                self.assertEqual(run.output, message(said))
                line = error_text(run.errors)
                opening = {"en": f"capture: cannot write {picture}: ",
                           "ja": f"capture: {picture}に書き込めません: "}[language]
                self.assertTrue(line.startswith(opening + reason[language]), line)
                if make is not None:
                    self.assertIn(NOT_REPLACED[language], line)
                if picture.startswith("link") or picture == "output.bmp":
                    self.assertIn(f'-o "$(readlink -f {picture})"', line)
                self.assertEqual(run.reports, [], "the port was opened: the device was clocked")
                if old is not None:
                    self.assertEqual(self.picture(), old)
                after = sorted(os.listdir(self.dir)), os.lstat(path) if make else None
                self.assertEqual(before[0], after[0])
                if make:
                    self.assertEqual((before[1].st_ino, before[1].st_mode),
                                     (after[1].st_ino, after[1].st_mode), "replaced")
                self.assertEqual(os.listdir(os.path.join(self.dir, "a-directory")), [])
        with open(os.path.join(self.dir, "target.bmp"), "rb") as f:
            self.assertEqual(f.read(), b"pointed to")

    def test_picture_to_standard_output(self):
        """-o -: the picture's bytes alone on standard output, exactly the oracle's; no file."""
        frame = random_frame(22)
        bits = ds.clean(frame)
        run = self.run_capture(bits, args=["-o", "-"])
        self.assertEqual(run.status, 0)
        self.assertTrue(run.output == self.expected(frame), "not the oracle's picture")
        self.assertEqual(os.listdir(self.dir), [])
        self.assertEqual(run.report()["rts_at_exit"], 0)
        with self.subTest("the port lost: the result line on standard error"):
            run = self.run_capture(bits, args=["-o", "-"], fail_at=START_BITS + 1000,
                                   expect_errors=True)
            self.assertEqual((run.status, run.output), (255, b""))
            self.assertTrue(run.errors.startswith(message(PORT_LOST)), run.errors)
        with self.subTest("onto a terminal: refused"):
            run = self.run_capture(bits, args=["-o", "-"], output_to="pty", expect_errors=True)
            self.assertEqual(run.status, 2)
            self.assertIn("which is a terminal here", error_text(run.errors))
            self.assertEqual(run.reports, [], "the port was opened")
        if OPTIONS.build == "native":
            with self.subTest("standard output closed: refused"):
                run = self.run_capture(bits, args=["-o", "-"], script='"$@" >&-',
                                       expect_errors=True)
                self.assertEqual(run.status, 2)
                self.assertIn("which was closed", error_text(run.errors))
                self.assertEqual(run.reports, [], "the port was opened")
            with self.subTest("the reader gone: ends by SIGPIPE, quietly"):
                # The pipe's reader ends at once; the capture's write then breaks the pipe.
                run = self.run_capture(bits, args=["-o", "-"], expect_errors=True,
                                       script='("$@"; echo $? > "$BLACKBOX_STATE/status") | true')
                with open(os.path.join(self.state, "status")) as f:
                    self.assertEqual(int(f.read()), 128 + signal.SIGPIPE)
                self.assertEqual(run.errors, b"", "a broken pipe ends quietly")
            with self.subTest("the reader gone, SIGPIPE ignored by the caller: a write failure"):
                # As a service manager starts a program: an ignored signal stays ignored.
                run = self.run_capture(bits, args=["-o", "-"], expect_errors=True,
                                       script='trap "" PIPE; ("$@"; echo $? > '
                                              '"$BLACKBOX_STATE/status") | head -c 0')
                with open(os.path.join(self.state, "status")) as f:
                    self.assertEqual(int(f.read()), 255)
                self.assertEqual(run.errors, message("-の書き込みに失敗しました".encode("shift_jis")) +
                                 b"capture: cannot write standard output: the reader of the pipe "
                                 b"has gone\n")
                self.assertEqual(run.report()["rts_at_exit"], 0)
        self.assertEqual(os.listdir(self.dir), [])

    def test_timeout_on_a_silent_device(self):
        first = "COM1" if OPTIONS.build == "wine" else "/dev/ttyS0"
        cases = [("C.UTF-8", f"capture: no start signal from the device on {first} within 2 s; "
                  "no picture was written"),
                 ("ja_JP.UTF-8", f"capture: {first}のデバイスから2秒のうちに開始信号がありません"
                  "でした。画像は書き込んでいません")]
        for locale, said in cases:
            with self.subTest(locale=locale):
                old = self.put_old_picture()
                started = time.monotonic()
                run = self.run_capture("", args=["--timeout", "2"], locale=locale,
                                       expect_errors=True, timeout=60)
                took = time.monotonic() - started
                self.assertEqual((run.status, run.output), (3, b""))
                self.assertEqual(error_text(run.errors), said + "\n")
                self.assertEqual(self.picture(), old)
                self.assertEqual(os.listdir(self.dir), ["output.bmp"])
                report = run.report()
                self.assertGreater(report["pulses"], 0)
                self.assertEqual(report["rts_at_exit"], 0)
                self.assertGreaterEqual(took, 2)

    def test_list_ports_lists_and_clocks_nothing(self):
        for locale in ["C.UTF-8", "ja_JP.UTF-8"]:
            with self.subTest(locale=locale):
                old = self.put_old_picture()
                run = self.run_capture(ds.clean(random_frame(21)), args=["--list-ports"],
                                       locale=locale)
                self.assertEqual(run.status, 0)
                self.assertEqual(run.reports, [], "a port was opened")
                text = decoded(run.output)
                none = {"C.UTF-8": "No serial ports found.\n",
                        "ja_JP.UTF-8": "シリアルポートが見つかりません。\n"}[locale]
                if text != none:
                    # Each port's block: its name, then its way and what a picture costs.
                    names = [line.split()[0] for line in text.splitlines()
                             if not line.startswith(" ")]
                    start = "COM" if OPTIONS.build == "wine" else "/dev/"
                    self.assertTrue(names and all(n.startswith(start) for n in names), text)
                    ways = [line for line in text.splitlines() if line.startswith("    ") and
                            (": " in line)]
                    self.assertGreaterEqual(len(ways), len(names), text)
                self.assertEqual(self.picture(), old)
                self.assertEqual(os.listdir(self.dir), ["output.bmp"])

    # Faults.

    # The fixed line on standard output, then one on standard error: the port and the reason.
    def test_open_failure_names_the_port_and_the_reason(self):
        first = "COM1" if OPTIONS.build == "wine" else "/dev/ttyS0"
        # The program's own words for a missing port, in either language, on both builds.
        missing = REASONS["missing"]
        cases = [("no port", dict(port="none"),
                  f"capture: cannot open {first}: {missing['en']}; capture --list-ports shows the ports "
                  "there are"),
                 ("not a terminal: /dev/null", dict(port="null"),
                  f"capture: cannot open {first}: not a serial port"),
                 ("not a terminal: a file", dict(port="file"),
                  f"capture: cannot open {first}: not a serial port"),
                 ("no port, in Japanese", dict(port="none", locale="ja_JP.UTF-8"),
                  f"capture: {first}を開けません: {missing['ja']}。capture --list-portsでポートの一覧が"
                  "見られます")]
        if OPTIONS.build == "native":
            os.mkdir(os.path.join(self.state, "a-directory"))
            cases.append(("a directory", dict(args=["-p", self.state + "/a-directory"]),
                          f"capture: cannot open {self.state}/a-directory: not a serial port"))
        for name, how, said in cases:
            with self.subTest(name):
                self.clear()
                old = self.put_old_picture()
                run = self.run_capture(expect_errors=True, **how)
                self.assertEqual((run.status, run.output), (255, message(OPEN_FAILED)))
                self.assertEqual(error_text(run.errors), said + "\n")
                self.assertEqual(self.picture(), old)
                self.assertEqual(os.listdir(self.dir), ["output.bmp"])
                self.assertEqual(run.reports, [])

    def test_port_held_by_a_running_capture(self):
        if OPTIONS.build == "wine":
            self.skipTest("Wine does not open a serial port exclusively")
        old = self.put_old_picture()
        script = ('"$@" & first=$!; while [ ! -e "$EMULATED_DEVICE_READY" ]; do sleep 0.02; done; '
                  'cd "$BLACKBOX_STATE"; started=$(date +%s%N); "$@" > second.out; '
                  'echo $? > second.status; '
                  'echo $(( ($(date +%s%N) - started) / 1000000 )) > second.ms; '
                  'kill -9 $first')
        run = self.run_capture(stream="", script=script, expect_errors=True)
        with open(os.path.join(self.state, "second.out"), "rb") as f:
            self.assertEqual(f.read(), message(OPEN_FAILED))
        # The second's standard error, the only one written to.
        self.assertEqual(error_text(run.errors),
                         "capture: cannot open /dev/ttyS0: another program has it open\n")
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
        # An unplugged port fails every call from its edge on; a passing fault fails only that
        # pulse's status read, so the port still answers, and RTS must still be lowered.
        faults = {"every call": "fail_at", "one status read": "fail_read_at"}
        for (phase, edge), (fault, setting) in itertools.product(phases.items(), faults.items()):
            with self.subTest(phase=phase, fault=fault):
                self.clear()
                old = self.put_old_picture()
                language = "ja" if setting == "fail_read_at" else "en"
                run = self.run_capture(bits, timeout=60, language=language, expect_errors=True,
                                       **{setting: edge})
                self.assertEqual((run.status, run.output), (255, message(PORT_LOST)),
                                 self.said(run))
                first = "COM1" if OPTIONS.build == "wine" else "/dev/ttyS0"
                self.assertEqual(error_text(run.errors), {
                    "en": f"capture: communication with {first} failed: ",
                    "ja": f"capture: {first}との通信に失敗しました: "}[language]
                    + (WINE_REASONS if OPTIONS.build == "wine" else REASONS)["input/output"][
                        language] + "\n")
                self.assertEqual(self.picture(), old)
                self.assertEqual(os.listdir(self.dir), ["output.bmp"])
                report = run.report()
                self.assertEqual(report["pulses"], edge, "clocking stops at the lost port")
                if setting == "fail_at":
                    self.assertGreater(report["failed_calls"], 0)
                else:
                    self.assertEqual(report["failed_calls"], 1)
                    self.assertEqual(report["rts_at_exit"], 0, "RTS left high")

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
        # SIGKILL cannot be caught: the temporary file, made before the port was opened, stays,
        # under a name no later run takes (see test_links_at_temporary_names_are_not_followed).
        left = sorted(os.listdir(self.dir))
        self.assertEqual(len(left), 2, left)
        self.assertRegex(left[1], r"^output\.bmp\.[0-9a-f]{12}\.tmp$")

    def test_ctrl_c_keeps_the_old_picture_and_leaves_no_file(self):
        if OPTIONS.build == "wine":
            self.skipTest("a signal raised inside Wine's process is Wine's, not a console's Ctrl+C")
        frame = random_frame(5)
        for phase, edge in [("waiting", 50), ("mid-frame", START_BITS + 8 * FRAME_BYTES // 2)]:
            with self.subTest(phase=phase):
                self.clear()
                old = self.put_old_picture()
                run = self.run_capture(ds.clean(frame, noise_bits=0) if edge > 100 else "",
                                       kill_at=edge, kill_signal=signal.SIGINT)
                self.assertEqual(run.status, 128 + signal.SIGINT)  # 130, as a shell shows it
                self.assertEqual(run.output, b"")
                self.assertEqual(self.picture(), old)
                self.assertEqual(os.listdir(self.dir), ["output.bmp"])

    def assert_ended_by(self, run, number, old):
        """Ended as the signal ends a program, with the old picture, no temporary file, and RTS
        low on the line."""
        self.assertEqual(run.status, 128 + number, self.said(run))
        self.assertEqual(run.output, b"")
        self.assertEqual(self.picture(), old)
        self.assertEqual(os.listdir(self.dir), ["output.bmp"])
        self.assertEqual(run.report()["rts_at_exit"], 0, "RTS left high")

    def test_signals_from_outside_end_the_run_as_they_would(self):
        if OPTIONS.build == "wine":
            self.skipTest("a signal raised inside Wine's process is Wine's, not a console's")
        frame = random_frame(22)
        bits = ds.clean(frame, noise_bits=0)
        mid_frame = START_BITS + 8 * FRAME_BYTES // 2
        # Each: the signal, sent in a rising edge (the pulse's own lowering follows) or between
        # two pulses (RTS low, where only the handler moves it). The real-time signal is one the
        # program's timer does not use (SIGRTMIN is the timer's).
        cases = [("SIGTERM", signal.SIGTERM, False), ("SIGTERM between pulses", signal.SIGTERM, True),
                 ("SIGALRM", signal.SIGALRM, False), ("SIGUSR1", signal.SIGUSR1, False),
                 ("SIGHUP", signal.SIGHUP, False), ("SIGQUIT", signal.SIGQUIT, False),
                 ("SIGXCPU", signal.SIGXCPU, False), ("SIGSTKFLT", signal.SIGSTKFLT, False),
                 ("SIGRTMIN+2", signal.SIGRTMIN + 2, False),
                 ("SIGRTMIN+2 between pulses", signal.SIGRTMIN + 2, True)]
        for name, number, between in cases:
            with self.subTest(name):
                self.clear()
                old = self.put_old_picture()
                # Core files are the system's business, not this test's.
                run = self.run_capture(bits, kill_at=mid_frame, kill_signal=number,
                                       kill_on_fall=between, script='ulimit -c 0; exec "$@"')
                self.assert_ended_by(run, int(number), old)
                self.assertLess(run.report()["pulses"], len(bits))
                if between:
                    self.assertEqual(run.report()["pulses"], mid_frame, "a pulse after the signal")

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        if OPTIONS.build == "wine":
            self.skipTest("a signal raised inside Wine's process is Wine's, not a console's")
        frame = random_frame(26)
        bits = ds.clean(frame)
        # nohup ignores SIGHUP and execs the program: the hang-up mid-frame changes nothing.
        run = self.run_capture(bits, kill_at=START_BITS + 8 * FRAME_BYTES // 2,
                               kill_signal=signal.SIGHUP, script='exec nohup "$@"')
        self.assert_captured(run, frame, bits)

    def test_an_alarm_set_before_exec_ends_the_run(self):
        if OPTIONS.build == "wine":
            self.skipTest("a signal raised inside Wine's process is Wine's, not a console's")
        old = self.put_old_picture()
        # The device stays silent: the alarm comes while the program waits for it.
        alarm = (DEFAULT_SIGNALS + "signal.setitimer(signal.ITIMER_REAL, 0.5); "
                 "os.execvp(sys.argv[1], sys.argv[1:])")
        run = self.run_capture("", driver=[sys.executable, "-c", alarm], timeout=60)
        self.assert_ended_by(run, signal.SIGALRM, old)
        self.assertGreater(run.report()["pulses"], 0)

    def test_a_file_size_limit_is_a_write_failure(self):
        if OPTIONS.build == "wine":
            self.skipTest("Wine's own files are limited too")
        old = self.put_old_picture()
        frame = random_frame(23)
        # As a user's shell leaves them: SIGPIPE and SIGXFSZ not ignored (bits 13 and 25 of
        # SigIgn), else the limit's signal would never be tried.
        script = ('ignored=$(sed -n "s/^SigIgn:[[:space:]]*//p" /proc/$$/status); '
                  'if [ $(( 0x$ignored & 0x1001000 )) -ne 0 ]; then exit 99; fi; '
                  'ulimit -f 16 && exec "$@"')
        run = self.run_capture(ds.clean(frame), script=script, expect_errors=True)
        self.assertNotEqual(run.status, 99, "the test runs with SIGPIPE or SIGXFSZ ignored")
        self.assertEqual((run.status, run.output), (255, message(WRITE_FAILED)), self.said(run))
        self.assertEqual(error_text(run.errors), "capture: cannot write output.bmp: the file "
                         "would be larger than allowed (a file-size limit)\n")
        self.assertEqual(self.picture(), old)
        self.assertEqual(os.listdir(self.dir), ["output.bmp"])
        self.assertEqual(run.report()["rts_at_exit"], 0)

    def test_closed_standard_streams(self):
        if OPTIONS.build == "wine":
            self.skipTest("Wine opens the standard handles of its own")
        frame = random_frame(24)
        bits = ds.clean(frame)
        # Closed at the start, a stream's number went to the picture or to the port: a line for a
        # person then landed in the picture, or went out on the serial line.
        cases = [("0 closed", "0<&-", False), ("2 closed", "2>&-", False),
                 ("1 and 2 closed", "1>&- 2>&-", False), ("all closed", "0<&- 1>&- 2>&-", False),
                 ("1 and 2 closed, timed out", "1>&- 2>&-", True),
                 ("all closed, timed out", "0<&- 1>&- 2>&-", True)]
        for name, closing, times_out in cases:
            with self.subTest(name):
                self.clear()
                old = self.put_old_picture()
                run = self.run_capture("" if times_out else bits, script=f'exec "$@" {closing}',
                                       args=["--timeout", "1"] if times_out else [], timeout=60)
                report = run.report()
                self.assertEqual(report["written_bytes"], 0, "text went out on the serial line")
                if times_out:
                    self.assertEqual(run.status, 3)
                    self.assertEqual(self.picture(), old)
                    self.assertEqual(os.listdir(self.dir), ["output.bmp"])
                else:
                    self.assert_captured(run, frame, bits)

    def test_ctrl_c_on_a_terminal_leaves_nothing_of_the_status_line(self):
        if OPTIONS.build == "wine":
            self.skipTest("a signal raised inside Wine's process is Wine's, not a console's Ctrl+C")
        frame = random_frame(25)
        old = self.put_old_picture()
        # The terminal is the capture's controlling one, as in a shell's foreground: the key
        # sends SIGINT, and the terminal echoes "^C" where the cursor stands.
        controlling = (DEFAULT_SIGNALS + "import fcntl, termios; os.setsid(); "
                       "fcntl.ioctl(2, termios.TIOCSCTTY, 0); os.execvp(sys.argv[1], sys.argv[1:])")
        run = self.run_capture(ds.clean(frame, noise_bits=0), errors="pty",
                               driver=[sys.executable, "-c", controlling],
                               keys_at=(START_BITS + 2000, b"\x03"))
        self.assert_ended_by(run, signal.SIGINT, old)
        self.assertIn(b"^C", run.errors, "the terminal echoed the key")
        screen = Screen(run.errors)
        self.assertEqual((screen.final, screen.column), ("", 0), "the line is gone at the end")

    def test_read_only_directory_keeps_the_old_picture(self):
        old = self.put_old_picture()
        script = ('mount --bind "$PWD" "$PWD" && mount -o remount,bind,ro "$PWD" && cd "$PWD" && '
                  '"$@"')
        run = self.run_capture(ds.clean(random_frame(6)), script=script, expect_errors=True,
                               language="ja")
        self.assertNotEqual(run.status, 0)
        self.assertEqual(run.output, message(WRITE_FAILED), self.said(run))
        reason = (WINE_REASONS if OPTIONS.build == "wine" else REASONS)["read-only"]["ja"]
        self.assertEqual(error_text(run.errors), f"capture: output.bmpに書き込めません: {reason}\n")
        self.assertEqual(self.picture(), old)
        self.assertEqual(os.listdir(self.dir), ["output.bmp"])
        self.assertEqual(run.reports, [], "known before the port is opened")

    def test_full_disk_keeps_the_old_picture(self):
        old = self.put_old_picture()
        shutil.copy(os.path.join(self.dir, "output.bmp"), os.path.join(self.state, "old.bmp"))
        # A disk with room for the old picture and a page more: the new one cannot be written.
        script = ('mount -t tmpfs -o size=28k tmpfs "$PWD" && cd "$PWD" && '
                  'cp "$BLACKBOX_STATE/old.bmp" output.bmp && "$@"; status=$?; '
                  'cmp -s output.bmp "$BLACKBOX_STATE/old.bmp" && echo kept > "$BLACKBOX_STATE/verdict"; '
                  'ls -A > "$BLACKBOX_STATE/listing"; exit $status')
        for language in ("en", "ja"):
            with self.subTest(language=language):
                run = self.run_capture(ds.clean(random_frame(7)), script=script,
                                       expect_errors=True, language=language)
                self.assertNotEqual(run.status, 0)
                self.assertEqual(run.output, message(WRITE_FAILED), self.said(run))
                said = {"en": "capture: cannot write output.bmp: ",
                        "ja": "capture: output.bmpに書き込めません: "}[language]
                if OPTIONS.build == "wine":
                    # Known gap: the C runtime's short write leaves no error of its own, and what
                    # the system last said is another call's (Wine: "Invalid handle").
                    self.assertTrue(error_text(run.errors).startswith(said), run.errors)
                else:
                    self.assertEqual(error_text(run.errors), said + REASONS["full"][language] + "\n")
                with open(os.path.join(self.state, "verdict")) as f:
                    self.assertEqual(f.read().strip(), "kept")
                os.unlink(os.path.join(self.state, "verdict"))
                with open(os.path.join(self.state, "listing")) as f:
                    self.assertEqual(f.read().split(), ["output.bmp"])
                self.assertEqual(run.report()["rts_at_exit"], 0)

    def test_silent_device_keeps_the_run_waiting(self):
        old = self.put_old_picture()
        run = self.run_capture(stream="", tail=0, timeout=8 if OPTIONS.build == "wine" else 3,
                               expect_timeout=True)
        self.assertEqual(run.output, b"")
        self.assertEqual(self.picture(), old)
        # Ended by SIGKILL while it waits: its temporary file, made before the port was opened,
        # is left (Ctrl+C removes it: test_ctrl_c_keeps_the_old_picture_and_leaves_no_file).
        left = sorted(os.listdir(self.dir))
        self.assertEqual(left[0], "output.bmp")
        self.assertLessEqual(len(left), 2)
        for name in left[1:]:
            self.assertRegex(name, r"^output\.bmp\.[0-9a-f]{12}\.tmp$")

    # FTDI's D2XX library on Windows, through the stand-in over the emulated FTDI chip.

    def assert_d2xx_ended_well(self, d2xx):
        """The chip back in UART mode and closed, DTR asserted from bit-bang's first byte on,
        RTS deasserted, and no other chip touched."""
        self.assertIsNotNone(d2xx, "the stand-in library wrote no report")
        self.assertEqual((d2xx["syncbb_entries"], d2xx["bitmode_at_exit"]), (1, 0))
        self.assertEqual((d2xx["d2xx_opens"], d2xx["d2xx_closes"]), (1, 1))
        self.assertEqual((d2xx["rts_at_exit"], d2xx["dtr_at_exit"]), (0, 1))
        # Asserted once, in UART mode before bit-bang, and never dropped.
        self.assertEqual([(level, mode) for level, mode, *_ in d2xx["dtr"]], [(1, 0)])
        self.assertEqual(d2xx["dtr_changes_in_bitbang"], 0)
        self.assertEqual(d2xx["other_touched"], 0)

    def test_ftdi_chip_through_d2xx(self):
        if OPTIONS.build != "wine" or not OPTIONS.d2xx_standin:
            self.skipTest("the Windows build under Wine, with the stand-in D2XX library")
        frame = random_frame(21)
        bits = ds.noise(400, 21) + ds.start_pattern() + ds.frame_bits(frame)
        idle = bits.index("1" * 100) + 100
        gap = bits.index("0" * 65, idle) + 65
        mid_frame = gap + 16 + 8 * FRAME_BYTES // 2
        through_d2xx, through_com, lost = "D2XX", "COM port", "lost"
        # What the chip and the stand-in are set to; which way gives the picture.
        cases = [
            ("another COM port's chip listed first", dict(other_com=3), through_d2xx),
            ("a high-speed FT2232H", dict(chip="ft2232h"), through_d2xx),
            ("only another COM port's chip", dict(com=0, other_com=3), through_com),
            ("the library absent", dict(library=False), through_com),
            ("a library built for 32-bit Windows", dict(library="i386"), through_com),
            ("a library without FT_SetBitMode", dict(library="no FT_SetBitMode"), through_com),
            ("a chip that will not open", dict(refuse_open=1), through_com),
            ("turned off", dict(environment={"CAPTURE_USB_BITBANG": "off"}), through_com),
            ("a sample lost in the hunt", dict(drop_at=150), through_com),
            ("a sample lost mid-frame", dict(drop_at=mid_frame), lost),
            ("an I/O error mid-frame", dict(stop_at=mid_frame), lost),
        ]
        for name, how, way in cases:
            with self.subTest(name):
                self.clear()
                old = self.put_old_picture()
                how = dict(how)
                environment = how.pop("environment", None)
                run = self.run_capture(bits, d2xx=how, environment=environment, timeout=60,
                                       expect_errors=True)
                if way == lost:
                    self.assertEqual((run.status, run.output), (255, message(PORT_LOST)),
                                     self.said(run))
                    self.assertEqual(self.picture(), old)
                else:
                    self.assertEqual((run.status, run.output), (0, b""), self.said(run))
                    self.assertTrue(self.picture() == self.expected(frame),
                                    "picture differs from the oracle's")
                self.assertEqual(sorted(os.listdir(self.dir)), ["output.bmp"])
                d2xx = run.d2xx
                if way == through_d2xx:
                    self.assertEqual(run.reports, [], "the COM port was opened")
                    self.assert_d2xx_ended_well(d2xx)
                    # Every pulse sampled, the blocks in flight clocked out after the frame.
                    self.assertGreaterEqual(d2xx["pulses"], len(bits))
                    self.assertLess(d2xx["d2xx_calls"], d2xx["pulses"] // 50, "calls a pulse")
                    self.assertEqual(d2xx["other_opens"], 1 if "other_com" in how else 0)
                    self.assertEqual(d2xx["packet_bytes"], 512 if how.get("chip") == "ft2232h" else 64)
                elif how.get("drop_at") is not None or how.get("stop_at") is not None:
                    # The fast path ended, the chip given back, then the COM port opened.
                    self.assert_d2xx_ended_well(d2xx)
                    self.assertEqual(d2xx["dropped_samples" if "drop_at" in how else "stopped"], 1)
                    # After the gap no more pulses: the COM port, opened, is not clocked.
                    pulses = [report["pulses"] for report in run.reports]
                    self.assertIn(pulses, [[len(bits)]] if way == through_com else [[], [0]])
                    # Said when the way changed, as a capture through the copy starts would; a
                    # frame lost with it says why after that.
                    lost_line = (r"capture: communication with COM1 failed: [^\n]*\r?\n"
                                 if way == lost else "")
                    self.assertRegex(run.errors.decode(),
                                     r"^capture: COM1 \(FTDIBUS driver's reports\): read through "
                                     r"the driver's copy [^\n]*; the adapter refused the fast "
                                     r"path\r?\n" + lost_line + "$")
                else:
                    report = run.report()
                    self.assertEqual(report["pulses"], len(bits), "a pulse a bit")
                    if d2xx is not None:
                        self.assertEqual((d2xx["d2xx_opens"], d2xx["other_touched"]), (0, 0))
                        self.assertEqual(d2xx["refused_opens"], how.get("refuse_open", 0))
                    if environment or how.get("library") in ("i386", "no FT_SetBitMode"):
                        self.assertIsNone(d2xx, "the library was called")

    def test_a_series_through_d2xx_keeps_one_take_over(self):
        if OPTIONS.build != "wine" or not OPTIONS.d2xx_standin:
            self.skipTest("the Windows build under Wine, with the stand-in D2XX library")
        frame = random_frame(23)
        bits = ds.clean(frame)
        expected = self.series_pictures(frame, 3)
        third_mid_frame = len(bits) + self.PERIOD_BITS + START_BITS + 8 * FRAME_BYTES // 2
        # The stream goes on from picture to picture through one open of the chip, given back at
        # the end; a sample lost in the third picture ends the run with the two before it kept.
        for name, how, kept in [("whole", {}, 3), ("a sample lost in the third picture",
                                                  dict(drop_at=third_mid_frame), 2)]:
            with self.subTest(name):
                self.clear()
                run = self.run_capture(bits, args=["--frames", "3", "-o", "s#.bmp"], d2xx=how,
                                       environment=self.SERIES, timeout=60, expect_errors=True)
                if kept == 3:
                    self.assertEqual((run.status, run.output), (0, b""), self.said(run))
                    self.assertEqual(run.reports, [], "the COM port was opened")
                else:
                    self.assertEqual((run.status, run.output), (255, message(PORT_LOST)),
                                     self.said(run))
                    self.assertEqual(run.d2xx["dropped_samples"], 1)
                names = [f"s{k}.bmp" for k in range(1, kept + 1)]
                self.assertEqual(sorted(os.listdir(self.dir)), names)
                for picture_name, picture in zip(names, expected):
                    self.assertTrue(self.picture(picture_name) == picture, picture_name)
                self.assert_d2xx_ended_well(run.d2xx)

    # What a person at a terminal sees on standard error.

    def assert_status_lines(self, screen, shows_progress, port="/dev/ttyS0", language="en"):
        if OPTIONS.build == "wine" and port == "/dev/ttyS0":
            port = "COM1"
        waiting, waiting_end, receiving = STATUS[language]
        self.assertGreater(len(screen.shown), 0, "no status line")
        self.assertEqual(screen.shown[0], waiting + port + waiting_end + "0:00")
        # Redrawn as its seconds move on, until the frame begins.
        waits = [line for line in screen.shown if line.startswith(waiting)]
        for line in waits:
            self.assertRegex(line, "^" + re.escape(waiting + port + waiting_end) + r"[0-9]+:[0-9]{2}$")
        self.assertEqual(screen.shown[:len(waits)], waits)
        percents = []
        # The time taken so far, and from the first byte on, the time it will likely take yet.
        times = (r" elapsed [0-9]+:[0-9]{2}(, left [0-9]+:[0-9]{2})?$" if language == "en"
                 else r" 経過[0-9]+:[0-9]{2}(、残り[0-9]+:[0-9]{2})?$")
        for line in screen.shown[len(waits):]:
            self.assertTrue(line.startswith(receiving), line)
            self.assertRegex(line, r"\[[#-]{20}\] +[0-9]+%" + times)
            percents.append(int(re.search(r"([0-9]+)%", line).group(1)))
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
        # Wine's console shows the program's wide characters in the terminal's encoding, in a
        # Japanese locale or not.
        for locale in ["C.UTF-8", "ja_JP.UTF-8"]:
            with self.subTest(locale=locale):
                self.clear()
                run = self.run_capture(bits, errors="pty", locale=locale)
                self.assert_captured(run, frame, bits)
                screen = Screen(run.errors)
                self.assert_status_lines(screen, shows_progress=True,
                                         language="ja" if locale.startswith("ja") else "en")
                self.assertEqual((screen.final, screen.column), ("", 0),
                                 "the line is gone at the end")

    def test_help_and_refusal_on_a_terminal(self):
        with self.subTest("help"):
            run = self.run_capture(args=["--help"], output_to="pty")
            self.assertEqual(run.status, 0)
            text = run.output.decode("utf-8")
            # Wine's console ends its lines with "\r\n", which the pty makes "\r\r\n".
            text = re.sub(r"\r+\n", "\n", re.sub(r"\x1b\[\?25[lh]", "", text))
            self.assertEqual(help_options(text), expected_help_options())
        for language in ["en", "ja"]:
            with self.subTest("refusal", language=language):
                run = self.run_capture(args=["--bogus"], errors="pty",
                                       locale="ja_JP.UTF-8" if language == "ja" else "C.UTF-8")
                self.assertEqual((run.status, run.output), (2, b""))
                text = re.sub(r"\x1b\[\?25[lh]", "", run.errors.decode("utf-8"))
                self.assertEqual(text.rstrip("\r\n"), REFUSAL[language])

    def test_status_line_is_gone_after_each_failure(self):
        frame = random_frame(14)
        bits = ds.clean(frame)
        mid_frame = START_BITS + 8 * FRAME_BYTES // 2
        read_only = ('mount --bind "$PWD" "$PWD" && mount -o remount,bind,ro "$PWD" && '
                     'cd "$PWD" && "$@"')
        # The picture's place is tried before the port is opened: no line was shown.
        cases = [("port lost mid-frame", dict(fail_at=mid_frame), PORT_LOST, True,
                  rb"capture: communication with "),
                 ("picture not written", dict(script=read_only), WRITE_FAILED, False,
                  rb"capture: cannot write "),
                 ("no port", dict(port="none"), OPEN_FAILED, False, rb"capture: cannot open ")]
        for name, how, said, opened, why in cases:
            with self.subTest(name):
                self.clear()
                old = self.put_old_picture()
                run = self.run_capture(bits, errors="pty", **how)
                self.assertEqual((run.status, run.output), (255, message(said)))
                self.assertEqual(self.picture(), old)
                # Why, after the line on standard output, once the status line is gone: the
                # last line there. Wine's console wraps it at 80 columns, with line ends of its own.
                at = run.errors.rfind(b"capture: ")
                self.assertGreaterEqual(at, 0, run.errors)
                errors, reason = run.errors[:at], run.errors[at:]
                reason = re.sub(rb"\x1b\[\?25[lh]|\x1b\[K|\r*\n", b"", reason)
                self.assertRegex(reason, b"^" + why + rb"[^\r\n]*\r*$")
                screen = Screen(errors)
                if opened:
                    self.assert_status_lines(screen, shows_progress=True)
                else:
                    self.assertEqual(screen.shown, [])
                self.assertEqual((screen.final, screen.column), ("", 0))

    def test_status_line_waits_with_a_silent_device(self):
        named, missing = ("COM12", "COM9") if OPTIONS.build == "wine" else ("/dev/ttyS4", "/dev/ttyS9")
        if OPTIONS.build == "wine":
            self.link_com12()
        # Wine, started afresh on a loaded machine, took more than 8 s to show its first line.
        for setting, args in [(named, []), (missing, ["-p", named])]:
            with self.subTest(setting=setting, args=args):
                run = self.run_capture(stream="", timeout=20 if OPTIONS.build == "wine" else 3,
                                       expect_timeout=True, errors="pty", port_at="/dev/ttyS4",
                                       setting=setting, args=args)
                self.assertEqual(run.output, b"")
                screen = Screen(run.errors)
                # Under Wine the wait may pass 10 s, and the line then says what to look at.
                self.assertRegex(screen.final, "^(" + re.escape(WAITING + named + WAITING_END) +
                                 r"0:0[0-9]|No start signal in 0:[0-9]{2} on " + re.escape(named) +
                                 r": device connected\? powered\? right lines\?)$",
                                 "still waiting")

    def test_standard_error_a_file_gets_nothing(self):
        frame = random_frame(15)
        bits = ds.clean(frame)
        with self.subTest("captured"):
            run = self.run_capture(bits, errors="file")
            self.assert_captured(run, frame, bits)
        with self.subTest("port lost"):
            self.clear()
            run = self.run_capture(bits, errors="file", fail_at=START_BITS + 1000,
                                   expect_errors=True)
            self.assertEqual((run.status, run.output), (255, message(PORT_LOST)))
            # No status line; the one line that says why.
            self.assertEqual(error_text(run.errors).count("\n"), 1)
            self.assertTrue(error_text(run.errors).startswith("capture: communication with "))
        with self.subTest("no port"):
            # No status line; the one line that says why.
            run = self.run_capture(bits, errors="file", port="none", expect_errors=True)
            self.assertEqual((run.status, run.output), (255, message(OPEN_FAILED)))
            self.assertEqual(error_text(run.errors).count("\n"), 1)
            self.assertTrue(error_text(run.errors).startswith("capture: cannot open "))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", choices=["native", "wine"], required=True)
    parser.add_argument("--capture", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--expected-bitmap", required=True)
    parser.add_argument("--d2xx-standin")
    OPTIONS, rest = parser.parse_known_args()
    if OPTIONS.d2xx_standin and not os.path.isfile(OPTIONS.d2xx_standin):
        sys.exit(f"blackbox: {OPTIONS.d2xx_standin} is missing; build it first")
    for path in (OPTIONS.capture, OPTIONS.device, OPTIONS.expected_bitmap):
        if not os.path.isfile(path):
            sys.exit(f"blackbox: {path} is missing; build it first")
    if OPTIONS.build == "wine" and not (os.path.exists(WINE) and os.path.exists(WINESERVER)):
        sys.exit("blackbox: wine64 is not installed (scripts/install-deps wine64)")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

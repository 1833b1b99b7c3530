#!/usr/bin/env python3
"""Black-box tests of --serve: the real binary over the emulated device streaming frames, its
server reached over the loopback by serve_client.py inside the run's isolation, and (where
--chromium is given) Debian's headless chromium opening the page.

    serve_capture.py --build native|wine --capture BIN --device LIB --expected-bitmap TOOL
                     [--chromium PATH] [TEST...]

The pictures it must serve are the oracle's (expected_bitmap), never taken from a run.
"""
import json
import os
import socket
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blackbox  # noqa: E402
from blackbox import ds, png_decoded, random_frame  # noqa: E402

CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "serve_client.py")
CHROMIUM = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def png_rows(png):
    """The PNG's rows of RGB, its CRCs checked, inflated by Python's zlib."""
    assert png[:8] == png_decoded.SIGNATURE, png[:16]
    chunks = png_decoded.chunks(png)
    assert all(stored == worked for _, _, stored, worked in chunks), "a CRC is wrong"
    raw = zlib.decompress(b"".join(body for kind, body, _, _ in chunks if kind == b"IDAT"))
    return [raw[r * (1 + 96 * 3) + 1:(r + 1) * (1 + 96 * 3)] for r in range(72)]


def screenshot_pixels(png):
    """A browser's screenshot as rows of RGB, whatever its filters (8-bit RGB or RGBA)."""
    chunks = png_decoded.chunks(png)
    header = next(body for kind, body, _, _ in chunks if kind == b"IHDR")
    width, height, depth, colour = struct.unpack(">IIBB", header[:10])
    assert depth == 8 and colour in (2, 6), (depth, colour)
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(body for kind, body, _, _ in chunks if kind == b"IDAT"))
    stride = width * step
    rows, previous = [], bytearray(stride)
    for r in range(height):
        kind, line = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, up_left = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else up_left)) & 255
        rows.append(bytes(b for i, b in enumerate(line) if step == 3 or i % 4 != 3))
        previous = line
    return width, height, rows


class Serve(blackbox.Capture):
    FRAME = random_frame(41)

    def served_run(self, scenario, args, environment=None, expect_errors=True, timeout=240):
        self.port = free_port()
        self.out = os.path.join(self.state, "served")
        os.makedirs(self.out, exist_ok=True)
        driver = [sys.executable, CLIENT, "--scenario", scenario, "--port", str(self.port),
                  "--out", self.out]
        if CHROMIUM:
            driver += ["--chromium", CHROMIUM]
        settings = {"EMULATED_DEVICE_FRAMES": "0"}
        settings.update(environment or {})
        run = self.run_capture(ds.clean(self.FRAME), args=["--serve", str(self.port)] + args,
                               driver=driver + ["--"], environment=settings,
                               expect_errors=expect_errors, timeout=timeout)
        with open(os.path.join(self.out, "results.json")) as f:
            results = json.load(f)
        self.assertNotIn("error", results, f"{results}; {self.said(run)}")
        return run, results

    def served(self, name):
        with open(os.path.join(self.out, name), "rb") as f:
            return f.read()

    def series_rows(self, count):
        return [png_decoded.bitmap_rows(self.expected(ds.series_frame(self.FRAME, k)))
                for k in range(1, count + 1)]

    def which_picture(self, rows, expected):
        """The number (from 1) of the oracle's picture that `rows` is, or None."""
        for k, picture in enumerate(expected, 1):
            if rows == picture:
                return k
        return None

    def start_line(self, run, address):
        return blackbox.error_line(f"capture: serving the pictures on http://{address}/ to this "
                                   "machine only")

    def test_pictures_stream_status_and_errors(self):
        run, results = self.served_run("pictures", ["--every", "0.3"])
        self.assertEqual(run.status, 143, self.said(run))  # SIGTERM's own end: 143 in a shell
        self.assertEqual(run.errors, self.start_line(run, f"127.0.0.1:{self.port}"))
        self.assertEqual(os.listdir(self.dir), [], "without -o nothing is written")
        self.assertEqual(run.report()["rts_at_exit"], 0)
        expected = self.series_rows(40)
        with self.subTest("/latest.png and /latest.bmp"):
            number = results["latest"]["picture"]
            self.assertEqual(self.which_picture(png_rows(self.served("latest.png")), expected),
                             number)
            self.assertIn("Cache-Control: no-store", results["latest"]["bmp_head"])
            self.assertTrue(self.served("latest.bmp") ==
                            self.expected(ds.series_frame(self.FRAME, number)))
        with self.subTest("/stream: three successive pictures in order"):
            self.assertIn("multipart/x-mixed-replace; boundary=", results["stream_head"])
            found = [self.which_picture(png_rows(self.served(f"part-{k}.png")), expected)
                     for k in range(3)]
            self.assertIsNotNone(found[0], found)
            self.assertEqual(found, [found[0], found[0] + 1, found[0] + 2])
        with self.subTest("/status.json"):
            state = results["latest"]["status"]
            self.assertEqual((state["pictures"], state["every_ms"], state["port"], state["way"],
                              state["warnings"]), (0, 300, "/dev/ttyS0", "serial port", []))
            self.assertRegex(state["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        with self.subTest("errors, and the capture goes on"):
            bad = results["bad"]
            self.assertEqual(bad["POST"]["status"], "HTTP/1.1 405 Method Not Allowed")
            for name in ("unknown path", "..", "%2e%2e"):
                self.assertEqual(bad[name]["status"], "HTTP/1.1 404 Not Found", name)
            self.assertEqual(bad["100 KB request line"]["status"],
                             "HTTP/1.1 431 Request Header Fields Too Large")
            never = bad["headers that never end"]
            self.assertIn(never["ended"], ("closed", "reset"), never)
            self.assertLess(never["after"], 15)
            before, after = results["pictures_across_bad_requests"]
            self.assertGreaterEqual(after, before + 2)
        with self.subTest("the page"):
            self.assertEqual(results["page"]["status"], 200)
            page = self.served("page.html").decode()
            self.assertIn('src="/latest.png"', page)
            self.assertNotRegex(page, r"(src|href)=\"?(https?:)?//", "nothing from outside")
        with self.subTest("the run's end closes every connection at once"):
            for seen in results["ended"]:
                self.assertIn(seen["ended"], ("closed", "reset"), results["ended"])
                self.assertLess(seen["after"], 1.0, results["ended"])
            self.assertFalse(results["still_listening"])

    def test_saved_pictures_are_the_served_ones(self):
        """-o with --frames: the run ends by itself, status 0, its files the oracle's."""
        run, results = self.served_run("fetch_one", ["--frames", "3", "--every", "0.5", "-o", "s#.bmp"])
        self.assertEqual(run.status, 0, self.said(run))
        expected = [self.expected(ds.series_frame(self.FRAME, k)) for k in (1, 2, 3)]
        self.assertEqual(sorted(os.listdir(self.dir)), ["s1.bmp", "s2.bmp", "s3.bmp"])
        for k, picture in enumerate(expected, 1):
            self.assertTrue(self.picture(f"s{k}.bmp") == picture, k)
        rows = [png_decoded.bitmap_rows(p) for p in expected]
        self.assertIsNotNone(self.which_picture(png_rows(self.served("latest.png")), rows))

    def test_wine_serves_the_latest_picture(self):
        """The Windows build's server under Wine, on the loopback."""
        if blackbox.OPTIONS.build != "wine":
            self.skipTest("the Windows build's case")
        run, results = self.served_run("fetch_one", ["--frames", "3", "--every", "2"],
                                       timeout=900)
        self.assertEqual(run.status, 0, self.said(run))
        self.assertEqual(os.listdir(self.dir), [])
        rows = self.series_rows(3)
        self.assertEqual(self.which_picture(png_rows(self.served("latest.png")), rows),
                         results["status"]["picture"])
        self.assertEqual(results["status"]["port"], "COM1")

    def test_an_address_in_use_is_refused_before_the_port_is_opened(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        try:
            run = self.run_capture(ds.clean(self.FRAME), args=["--serve", str(port)],
                                   environment={"EMULATED_DEVICE_FRAMES": "0"}, expect_errors=True)
        finally:
            holder.close()
        self.assertEqual(run.status, 255, self.said(run))
        self.assertEqual(run.output, b"")
        self.assertRegex(blackbox.error_text(run.errors),
                         rf"^capture: cannot serve on 127\.0\.0\.1:{port}: \S.*\n$")
        self.assertEqual(run.reports, [], "the port was opened")

    def test_refused_with_the_preview_and_for_no_address(self):
        cases = [(["--serve", "8080", "--preview"],
                  "capture: --serve and --preview do not go together: the preview holds the "
                  "terminal; serve, and look at the page (usage: capture --help)"),
                 (["--serve", "camera:8080"],
                  "capture: --serve takes [HOST:]PORT: an IPv4 address, or IPv6 in brackets, and "
                  "a port from 1 to 65535: camera:8080 (usage: capture --help)")]
        for args, line in cases:
            with self.subTest(args=args):
                run = self.run_capture(ds.clean(self.FRAME), args=args, expect_errors=True)
                self.assertEqual((run.status, run.output), (2, b""), self.said(run))
                self.assertEqual(run.errors, blackbox.error_line(line))
                self.assertEqual(run.reports, [], "the port was opened")

    def test_the_loopback_by_default(self):
        """The listening socket, as the kernel lists it: on the loopback alone, 127.0.0.1 unless
        the address says ::1."""
        if blackbox.OPTIONS.build == "wine":
            self.skipTest("read natively")
        for given, table, address in [("%d", "tcp", "0100007F"),
                                      ("[::1]:%d", "tcp6", "00000000000000000000000001000000")]:
            with self.subTest(given):
                port = free_port()
                script = ('"$@" & pid=$!; for i in $(seq 200); do grep -qi ":%04X 0*:0000 0A" '
                          '/proc/net/tcp /proc/net/tcp6 && break; sleep 0.05; done; '
                          'grep -hi ":%04X 0*:0000 0A" /proc/net/tcp /proc/net/tcp6 '
                          '> "$BLACKBOX_STATE/listening"; kill -TERM $pid; wait $pid' % (port, port))
                run = self.run_capture(ds.clean(self.FRAME), args=["--serve", given % port],
                                       script=script, expect_errors=True,
                                       environment={"EMULATED_DEVICE_FRAMES": "0"})
                self.assertEqual(run.status, 143, self.said(run))
                shown = given.replace("%d", str(port))
                # The shell's own word for the job it ended may follow.
                self.assertTrue(run.errors.startswith(self.start_line(
                    run, shown if "[" in shown else f"127.0.0.1:{port}")), run.errors)
                with open(os.path.join(self.state, "listening")) as f:
                    listening = [line.split()[1] for line in f]
                self.assertEqual(listening, [f"{address}:{port:04X}"])

    def test_load_every_picture_exact_and_the_end_within_a_second(self):
        run, results = self.served_run("load", ["--every", "0.2"], timeout=300)
        self.assertEqual(run.status, 143, self.said(run))
        self.assertEqual(run.report()["rts_at_exit"], 0)
        expected = self.series_rows(200)
        self.assertTrue(all(n >= 4 for n in results["reader_parts"]), results["reader_parts"])
        for k in range(24):
            found = [self.which_picture(png_rows(self.served(f"reader-{k}-{n}.png")), expected)
                     for n in range(4)]
            self.assertNotIn(None, found, k)
            self.assertEqual(found, sorted(set(found)), f"reader {k}: in order, none twice")
        late = [seen for seen in results["ended"] if seen["after"] >= 1.0 or seen["ended"] == "open"]
        self.assertEqual(late, [], f"{len(results['ended'])} connections")
        self.assertFalse(results["still_listening"])
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_browser_shows_the_picture_and_later_a_later_one(self):
        if not CHROMIUM:
            self.skipTest("no --chromium")
        run, results = self.served_run("browser", ["--every", "0.5"], timeout=300)
        self.assertEqual(run.status, 143, self.said(run))
        expected = self.series_rows(200)
        shown = []
        for k, shot in enumerate(results["screenshots"]):
            self.assertEqual(shot["status"], 0, shot)
            width, height, rows = screenshot_pixels(self.served(f"screenshot-{k}.png"))
            # The page's background is #202020; the picture is the first block of other
            # colours, at six screen pixels a picture pixel.
            background = bytes([0x20] * 3)
            top = next(y for y, row in enumerate(rows) if row != background * width)
            left = min(next(x for x in range(width) if rows[y][3 * x:3 * x + 3] != background)
                       for y in range(top, top + 6 * 72))
            cells = [b"".join(rows[top + 6 * r + 3][3 * (left + 6 * c + 3):3 * (left + 6 * c + 4)]
                              for c in range(96)) for r in range(72)]
            number = self.which_picture(cells, expected)
            self.assertIsNotNone(number, f"screenshot {k}: not a picture of the series")
            low, high = shot["pictures"]
            self.assertTrue(low - 1 <= number <= high + 1, (number, shot["pictures"]))
            shown.append(number)
        self.assertGreater(shown[1], shown[0])


def main():
    global CHROMIUM
    args = sys.argv[1:]
    if "--chromium" in args:
        at = args.index("--chromium")
        CHROMIUM = args[at + 1]
        del args[at:at + 2]
    names = [name for name in Serve.__dict__ if name.startswith("test_")]
    tests = [a for a in args if not a.startswith("-") and a.startswith("Serve")]
    options = [a for a in args if a not in tests]
    sys.argv = [sys.argv[0]] + options + (tests or [f"Serve.{n}" for n in names])
    blackbox.main()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The clients of a capture run with --serve, inside the run's isolation: starts the command,
does what the scenario says over the loopback, ends the run with SIGTERM where the scenario
does, and ends itself as the command ended (its status, or its signal).

    serve_client.py --scenario NAME --port PORT --out DIR [--chromium PATH] -- COMMAND...

What it fetched goes into DIR (results.json and the bodies), for the test to hold against the
oracle's pictures.
"""
import argparse
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
OPTIONS = None


def connect(timeout=10):
    s = socket.create_connection((HOST, OPTIONS.port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_to_end(s, limit=20):
    """Everything until the server closes; (bytes, seconds taken, how it ended)."""
    data, begun = b"", time.monotonic()
    s.settimeout(limit)
    try:
        while True:
            got = s.recv(65536)
            if not got:
                return data, time.monotonic() - begun, "closed"
            data += got
    except socket.timeout:
        return data, time.monotonic() - begun, "open"
    except ConnectionResetError:
        return data, time.monotonic() - begun, "reset"


def request(raw, limit=20):
    s = connect()
    try:
        s.sendall(raw)
    except (BrokenPipeError, ConnectionResetError):
        pass
    data, took, ended = read_to_end(s, limit)
    s.close()
    return data, took, ended


def get(path):
    """(status code, headers text, body) of one GET on a connection of its own."""
    data, _, _ = request(f"GET {path} HTTP/1.1\r\nHost: camera\r\nConnection: close\r\n\r\n"
                         .encode())
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), head.decode("latin-1"), body


def status():
    code, _, body = get("/status.json")
    assert code == 200, code
    return json.loads(body)


def wait_for_server(process, limit=300):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if process.poll() is not None:
            return False
        try:
            connect(1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def wait_for_picture(at_least, limit=120):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        state = status()
        if state["picture"] >= at_least:
            return state
        time.sleep(0.02)
    raise AssertionError(f"no picture {at_least} within {limit} s")


def save(name, data):
    with open(os.path.join(OPTIONS.out, name), "wb") as f:
        f.write(data)


class StreamReader:
    """A /stream client: its parts as they come, each (headers, body)."""

    def __init__(self, reading=True):
        self.s = connect()
        if not reading:
            self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.s.sendall(b"GET /stream HTTP/1.1\r\nHost: camera\r\n\r\n")
        self.data = b""
        self.head = None
        self.parts = []
        self.ended = None

    def pump(self, timeout=0.0):
        """Reads what is there; False once the server has closed."""
        if self.ended:
            return False
        ready, _, _ = select.select([self.s], [], [], timeout)
        if not ready:
            return True
        try:
            got = self.s.recv(262144)
        except ConnectionResetError:
            self.ended = "reset"
            return False
        if not got:
            self.ended = "closed"
            return False
        self.data += got
        self.split()
        return True

    def split(self):
        if self.head is None:
            if b"\r\n\r\n" not in self.data:
                return
            self.head, _, self.data = self.data.partition(b"\r\n\r\n")
        while True:
            end = self.data.find(b"\r\n\r\n")
            if end < 0:
                return
            headers = self.data[:end].decode("latin-1")
            length = int(headers.split("Content-Length: ")[1].split("\r\n")[0])
            if len(self.data) < end + 4 + length + 2:
                return
            self.parts.append((headers, self.data[end + 4:end + 4 + length]))
            assert self.data[end + 4 + length:end + 6 + length] == b"\r\n"
            self.data = self.data[end + 6 + length:]


def stable_pictures(results):
    """The picture's number and both files, fetched between two pictures: the number the same
    before and after."""
    for _ in range(50):
        before = status()
        _, _, png = get("/latest.png")
        code, head, bmp = get("/latest.bmp")
        after = status()
        if before["picture"] == after["picture"]:
            save("latest.png", png)
            save("latest.bmp", bmp)
            results["latest"] = {"picture": before["picture"], "bmp_head": head,
                                 "status": before}
            return
    raise AssertionError("no picture held still between two looks")


def stream_three(results):
    reader = StreamReader()
    end = time.monotonic() + 60
    while len(reader.parts) < 3 and time.monotonic() < end:
        reader.pump(0.1)
    reader.s.close()
    results["stream_head"] = reader.head.decode("latin-1")
    for k, (headers, body) in enumerate(reader.parts[:3]):
        save(f"part-{k}.png", body)
    results["stream_parts"] = len(reader.parts)


def bad_requests(results):
    long_line = b"GET /" + b"a" * (100 * 1024) + b" HTTP/1.1\r\nHost: camera\r\n\r\n"
    cases = {"POST": b"POST / HTTP/1.1\r\nHost: camera\r\nContent-Length: 0\r\n\r\n",
             "unknown path": b"GET /output.bmp HTTP/1.1\r\nHost: camera\r\n\r\n",
             "..": b"GET /../etc/passwd HTTP/1.1\r\nHost: camera\r\n\r\n",
             "%2e%2e": b"GET /%2e%2e/%2E%2E/etc/passwd HTTP/1.1\r\nHost: camera\r\n\r\n",
             "100 KB request line": long_line}
    answers = {}
    for name, raw in cases.items():
        data, took, ended = request(raw)
        answers[name] = {"status": data.split(b"\r\n")[0].decode("latin-1"), "ended": ended}
    # Headers that never end: a line every half second, until the server cuts it off.
    s = connect()
    s.sendall(b"GET / HTTP/1.1\r\nHost: camera\r\n")
    begun, ended = time.monotonic(), "open"
    while time.monotonic() - begun < 30:
        try:
            s.sendall(b"X-More: yes\r\n")
        except (BrokenPipeError, ConnectionResetError):
            ended = "reset"
            break
        ready, _, _ = select.select([s], [], [], 0.5)
        if ready:
            try:
                got = s.recv(4096)
            except ConnectionResetError:
                got = b""
            ended = "answered " + got.split(b"\r\n")[0].decode("latin-1") if got else "closed"
            break
    answers["headers that never end"] = {"ended": ended, "after": time.monotonic() - begun}
    s.close()
    results["bad"] = answers


def end_run(process, results, held):
    """SIGTERM, and how soon each connection still open sees its end."""
    sent = time.monotonic()
    process.send_signal(signal.SIGTERM)
    seen = []
    for s in held:
        s.settimeout(5)
        try:
            while s.recv(65536):
                pass
            how = "closed"
        except socket.timeout:
            how = "open"
        except ConnectionResetError:
            how = "reset"
        seen.append({"after": time.monotonic() - sent, "ended": how})
    process.wait(30)
    results["ended"] = seen
    results["run_took_after_signal"] = time.monotonic() - sent
    try:
        connect(1).close()
        results["still_listening"] = True
    except OSError:
        results["still_listening"] = False


def scenario_pictures(process, results):
    wait_for_picture(2)
    stable_pictures(results)
    stream_three(results)
    before = status()["picture"]
    bad_requests(results)
    results["pictures_across_bad_requests"] = [before, wait_for_picture(before + 2)["picture"]]
    code, head, page = get("/")
    results["page"] = {"status": code, "head": head}
    save("page.html", page)
    idle = connect()
    streaming = StreamReader()
    end_run(process, results, [idle, streaming.s])


def scenario_load(process, results):
    """32 clients on /stream, 8 of them never reading, and 200 connections left idle."""
    readers = [StreamReader() for _ in range(24)]
    stalled = [StreamReader(reading=False) for _ in range(8)]
    idle = []
    refused = 0
    for _ in range(200):
        try:
            idle.append(connect(2))
        except OSError:
            refused += 1
    results["idle_refused_to_connect"] = refused
    first = None
    end = time.monotonic() + 120
    while time.monotonic() < end:
        for r in readers:
            r.pump()
        select.select([r.s for r in readers if not r.ended], [], [], 0.05)
        if all(len(r.parts) >= 4 for r in readers):
            break
    for k, r in enumerate(readers):
        for n, (_, body) in enumerate(r.parts[:4]):
            save(f"reader-{k}-{n}.png", body)
    results["reader_parts"] = [len(r.parts) for r in readers]
    end_run(process, results, [r.s for r in readers] + [s.s for s in stalled] + idle)


def scenario_fetch_one(process, results):
    wait_for_picture(1, limit=600)
    _, _, png = get("/latest.png")
    save("latest.png", png)
    results["status"] = status()
    process.wait(600)


def scenario_browser(process, results):
    """Two screenshots of the page in a headless browser, a few pictures apart."""
    wait_for_picture(2)
    shots = []
    for k in range(2):
        profile = tempfile.mkdtemp(prefix="capture-chromium-")
        shot = os.path.join(OPTIONS.out, f"screenshot-{k}.png")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--hide-scrollbars",
                 "--window-size=800,700", "--force-device-scale-factor=1",
                 f"--screenshot={shot}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        before = status()["picture"]
        browser = subprocess.run([OPTIONS.chromium] + flags + [f"http://{HOST}:{OPTIONS.port}/"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        after = status()["picture"]
        subprocess.run(["rm", "-rf", profile])
        shots.append({"status": browser.returncode, "pictures": [before, after],
                      "errors": browser.stderr.decode(errors="replace")[-2000:]})
        # A few pictures later.
        wait_for_picture(after + 3)
    results["screenshots"] = shots
    process.send_signal(signal.SIGTERM)
    process.wait(30)


SCENARIOS = {"pictures": scenario_pictures, "load": scenario_load, "fetch_one": scenario_fetch_one,
             "browser": scenario_browser}


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", choices=SCENARIOS, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--chromium")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    OPTIONS = parser.parse_args()
    command = OPTIONS.command[1:] if OPTIONS.command[:1] == ["--"] else OPTIONS.command
    process = subprocess.Popen(command)
    results = {}
    try:
        if not wait_for_server(process):
            results["error"] = "the server never answered"
        else:
            SCENARIOS[OPTIONS.scenario](process, results)
    except Exception as error:  # the test says what went wrong, from the results
        results["error"] = f"{type(error).__name__}: {error}"
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        with open(os.path.join(OPTIONS.out, "results.json"), "w") as f:
            json.dump(results, f, indent=1)
    status = process.returncode
    if status < 0:
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    sys.exit(status)


if __name__ == "__main__":
    main()

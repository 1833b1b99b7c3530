#!/usr/bin/env python3
"""The Windows run's end under console events, which the Wine black-box test cannot send: the test
program tests/windows/console_events_at_commit.cpp, run under Wine on a pseudo-terminal (where
Wine gives it a console), sends Ctrl+C before and after a picture's rename in children of its own
and checks their statuses. This runs it in a fresh Wine prefix, isolated as the program's runs are.

    console_events_wine.py --program EXE --device LIB
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(ROOT, "emulator", "run_isolated.py")
WINE = shutil.which("wine") or "wine"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
LIMIT_S = 600  # a fresh prefix takes 10 to 60 s here


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--device", required=True)
    options = parser.parse_args()
    prefix = tempfile.mkdtemp(prefix="console-events-")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    master, slave = os.openpty()
    try:
        process = subprocess.Popen(
            [sys.executable, RUNNER, "--device", os.path.abspath(options.device), "--",
             WINE, os.path.abspath(options.program)],
            stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        output = b""
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: the terminal's other side is closed
                break
            if not data:
                break
            output += data
        status = process.wait(timeout=LIMIT_S)
    finally:
        os.close(master)
        subprocess.call([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
        shutil.rmtree(prefix, ignore_errors=True)
    # Wine's console draws each character with the cursor hidden around it, and a space as a
    # move of the cursor.
    text = re.sub(rb"\x1b\[([0-9]*)C", lambda m: b" " * int(m.group(1) or 1), output)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text).decode(errors="replace")
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    print("\n".join(lines))
    results = [line for line in lines if re.match(r"^(ok|FAILED) ", line)]
    if status != 0 or len(results) != 3 or any(line.startswith("FAILED") for line in results):
        print(f"console_events_wine: status {status}, {len(results)} cases reported",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

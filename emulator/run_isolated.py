#!/usr/bin/env python3
"""Runs a command against the emulated capture device, isolated from the machine's serial ports.

The command runs in a private mount namespace whose /dev is rebuilt without the machine's own
/dev/ttyS0; in its place a fresh pty is mounted, and the emulated device is preloaded for that
pty. The command does not start unless /dev/ttyS0 is that pty.

    run_isolated.py --device libemulated_device.so [--port pty|none|null|file] [--port-at PATH]
                    -- COMMAND...

--port none leaves /dev/ttyS0 out, null puts /dev/null there, file an empty regular file: the
faults of a missing or wrong port. --port-at /dev/NAME puts the port there instead, and leaves
both the machine's /dev/NAME and its /dev/ttyS0 out. EMULATED_DEVICE_* settings pass through to
the command.
"""
import argparse
import ctypes
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile

PORT = "/dev/ttyS0"
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18
MNT_DETACH = 2

libc = ctypes.CDLL(None, use_errno=True)


def mount(source, target, fstype=None, flags=0, data=None):
    encode = lambda text: text.encode() if text is not None else None
    if libc.mount(encode(source), encode(target), encode(fstype), flags, encode(data)) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"mount {source} on {target}: {os.strerror(error)}")


def private_dev(port_source, port_at):
    """Rebuilds /dev from the original, leaving out the serial port and whatever stood at
    port_at, where port_source goes."""
    mount(None, "/", flags=MS_REC | MS_PRIVATE)
    original = tempfile.mkdtemp(prefix="capture-dev-")
    mount("/dev", original, flags=MS_BIND | MS_REC)
    mount("tmpfs", "/dev", "tmpfs", data="mode=755")
    for name in sorted(os.listdir(original)):
        if name in (os.path.basename(PORT), os.path.basename(port_at)):
            continue
        source, target = os.path.join(original, name), os.path.join("/dev", name)
        mode = os.lstat(source).st_mode
        if stat.S_ISLNK(mode):
            os.symlink(os.readlink(source), target)
            continue
        if stat.S_ISDIR(mode):
            os.mkdir(target)
        else:
            open(target, "w").close()
        mount(source, target, flags=MS_BIND | MS_REC)
    if port_source is not None:
        open(port_at, "w").close()
        mount(port_source, port_at, flags=MS_BIND)
    libc.umount2(original.encode(), MNT_DETACH)
    os.rmdir(original)


def sanitizer_runtime(device):
    """The AddressSanitizer runtime the device library was built with (the sanitize preset), or
    None."""
    listed = subprocess.run(["ldd", device], capture_output=True, text=True).stdout
    runtime = re.search(r"^\s*libasan\.so\S* => (\S+)", listed, re.M)
    return runtime.group(1) if runtime else None


def inner(args):
    port_source = {"pty": args.pty, "none": None, "null": "/dev/null"}.get(args.port, args.pty)
    if args.port == "file":
        port_source = tempfile.NamedTemporaryFile(prefix="capture-port-", delete=False).name
    private_dev(port_source, args.port_at)
    if args.port == "file":
        os.unlink(port_source)  # the bind mount keeps it
    expected = os.stat(args.pty).st_rdev if args.port == "pty" else None
    if args.port_at != PORT and os.path.lexists(PORT):
        sys.exit(f"run_isolated: {PORT} is still there; refusing to run")
    try:
        found = os.stat(args.port_at)
    except FileNotFoundError:
        found = None
    if args.port == "pty" and (found is None or found.st_rdev != expected):
        sys.exit(f"run_isolated: {args.port_at} is not the emulator's pty; refusing to run")
    if args.port == "none" and found is not None:
        sys.exit(f"run_isolated: {args.port_at} is still there; refusing to run")
    if args.port in ("null", "file") and (found is None or found.st_rdev == args.real_rdev):
        sys.exit(f"run_isolated: {args.port_at} is not the stand-in; refusing to run")
    env = dict(os.environ)
    env["LD_PRELOAD"] = args.device
    runtime = sanitizer_runtime(args.device)
    if runtime:
        # The runtime must be the first library a process loads; it then reaches the tests'
        # unsanitized helpers too, whose leaks are theirs.
        env["LD_PRELOAD"] = f"{runtime} {args.device}"
        suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "unsanitized_helpers.lsan.supp")
        env["LSAN_OPTIONS"] = f"suppressions={suppressions}:print_suppressions=0"
    env["EMULATED_DEVICE_RDEV"] = str(os.stat(args.pty).st_rdev)
    # Python ignores these two at its start, and an ignored signal stays ignored across exec: the
    # command gets them at their defaults, as a user's shell leaves them.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    os.execvpe(args.command[0], args.command, env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--device", required=True, help="the emulated device library")
    parser.add_argument("--port", choices=["pty", "none", "null", "file"], default="pty")
    parser.add_argument("--port-at", default=PORT, help="where the port goes (/dev/NAME)")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--pty", help=argparse.SUPPRESS)
    parser.add_argument("--real-rdev", type=int, default=-1, help=argparse.SUPPRESS)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    args.device = os.path.abspath(args.device)
    if os.path.dirname(args.port_at) != "/dev" or not os.path.basename(args.port_at):
        sys.exit("run_isolated: --port-at takes /dev/NAME")
    if args.inner:
        inner(args)
        return
    if not os.path.isfile(args.device):
        sys.exit(f"run_isolated: no emulated device library at {args.device}")
    master, slave = os.openpty()  # held open here for the whole run
    try:
        real_rdev = os.stat(PORT).st_rdev
    except FileNotFoundError:
        real_rdev = -1
    unshare = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    command = unshare + [sys.executable, os.path.abspath(__file__), "--inner",
                         "--device", args.device, "--port", args.port, "--port-at", args.port_at,
                         "--pty", os.ttyname(slave),
                         "--real-rdev", str(real_rdev), "--"] + args.command
    try:
        status = subprocess.call(command)
    except KeyboardInterrupt:
        status = 130
    os.close(slave)
    os.close(master)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()

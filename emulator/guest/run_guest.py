#!/usr/bin/env python3
"""Boots the guest machine with the emulated device behind one of its serial ports, runs a
scenario script inside it and returns what it reported.

    run_guest.py --guest DIR --device LIB --scenario FILE [--usb] [--stream FILE]
                 [--adapter PROGRAM [--adapter-option KEY=VALUE]...] [--timeout SECONDS]

The device side is a pty opened here: QEMU gets it as the backend of the guest's first UART
(or, with --usb, of an FTDI FT232 adapter on an xHCI controller), and the emulated device,
preloaded into QEMU, answers for it. With --adapter the device is behind an emulated USB adapter
instead (emulated_ft232r, or emulated_usb_serial with chip=pl2303, ch340, cp2102 or cdc-acm),
attached over usbredir to an xHCI controller. The guest's console is its second serial port,
written to a file; its third is a command channel from here. The machine's own serial ports are
never given to QEMU. The scenario is a shell script that the guest's init sources in /work;
lines it prints beginning "@@ " are its results.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

QEMU = "qemu-system-x86_64"
# The longest a guest may run unless a caller says otherwise: four times the slowest boot of the
# tests here (a capture through ftdi_sio on the kernel's path, up to 99 s on a loaded machine).
BOOT_TIMEOUT = 420
HOST_CONSOLE = "/dev/ttyS0"


class GuestRun:
    def __init__(self, console, results, reports, status):
        self.console, self.results, self.reports, self.status = console, results, reports, status

    def value(self, key):
        """The last value reported under `key`."""
        values = [v for k, v in self.results if k == key]
        if not values:
            raise AssertionError(f"the guest reported no {key}; console:\n{self.console[-3000:]}")
        return values[-1]

    def values(self, key):
        return [v for k, v in self.results if k == key]

    def report(self):
        if len(self.reports) != 1:
            raise AssertionError(f"expected one device report, found {len(self.reports)}")
        return self.reports[0]


def scenario_archive(scenario, into):
    """A cpio archive holding /scenario, to follow the guest's initramfs."""
    staging = tempfile.mkdtemp(dir=into)
    with open(os.path.join(staging, "scenario"), "w") as f:
        f.write(scenario)
    cpio = subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=staging,
                          input=b"scenario\n", capture_output=True, check=True).stdout
    shutil.rmtree(staging)
    return cpio


def qmp(path, command, arguments=None):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        stream = s.makefile("rw")
        stream.readline()  # the greeting
        for execute, args in (("qmp_capabilities", None), (command, arguments)):
            message = {"execute": execute}
            if args:
                message["arguments"] = args
            stream.write(json.dumps(message) + "\n")
            stream.flush()
            while True:  # events may come before the answer
                answer = json.loads(stream.readline())
                if "return" in answer or "error" in answer:
                    break
        return answer


def boot(guest, device, scenario, usb=False, stream=None, settings=None, on_mark=None,
         timeout=BOOT_TIMEOUT, memory=256, qemu_args=(), ft232r=None, adapter=None):
    """Runs `scenario` in a fresh guest. `settings` are EMULATED_DEVICE_* values; `on_mark` is
    "kill" (the word sent on the command channel) or "unplug" (the USB adapter removed), done
    when the device creates its mark file. `adapter` (or `ft232r`, the same), a dict with the
    path of an emulated USB adapter's program (emulated_ftdi, emulated_usb_serial) under
    "program" and its options (without the dashes), puts the device behind that adapter
    instead, over usbredir; its report comes back as the run's report.

    A guest still running after `timeout` seconds is stopped, and the error says how far it got:
    its last result line and the device's report so far."""
    if adapter is None:
        adapter = ft232r
    scratch = tempfile.mkdtemp(prefix="capture-guest-")
    master, slave = os.openpty()  # held open here for the whole run
    try:
        pty = os.ttyname(slave)
        if os.path.realpath(pty) == HOST_CONSOLE or os.stat(pty).st_rdev == _rdev(HOST_CONSOLE):
            raise RuntimeError("the device pty is the machine's console")
        initrd = os.path.join(scratch, "initrd")
        with open(initrd, "wb") as f:
            with open(os.path.join(guest, "initramfs.cpio.gz"), "rb") as base:
                shutil.copyfileobj(base, f)
            # The kernel takes an archive that follows another only at a 4-byte boundary, and
            # skips the zeros before it.
            f.write(bytes(-f.tell() % 4))
            f.write(scenario_archive(scenario, scratch))
        command_path = os.path.join(scratch, "command")
        os.mkfifo(command_path + ".in")
        os.mkfifo(command_path + ".out")
        console = os.path.join(scratch, "console")
        qmp_path = os.path.join(scratch, "qmp")
        mark = os.path.join(scratch, "mark")
        qemu = [QEMU, "-accel", "tcg", "-m", str(memory), "-nodefaults", "-no-user-config",
                "-display", "none", "-no-reboot",
                "-kernel", os.path.join(guest, "vmlinuz"), "-initrd", initrd,
                "-append", "console=ttyS1 panic=-1 quiet",
                "-chardev", f"serial,id=device,path={pty}",
                "-chardev", f"file,id=console,path={console}",
                "-chardev", f"pipe,id=command,path={command_path}",
                "-serial", "null" if usb else "chardev:device",
                "-serial", "chardev:console", "-serial", "chardev:command",
                "-qmp", f"unix:{qmp_path},server=on,wait=off"]
        qemu += list(qemu_args)
        if usb:
            qemu += ["-device", "qemu-xhci,id=xhci",
                     "-device", "usb-serial,id=adapter,chardev=device"]
        model = None
        if adapter is not None:
            socket_path = os.path.join(scratch, "adapter.sock")
            options = dict(adapter)
            program = options.pop("program")
            if stream is not None:
                options.setdefault("stream", os.path.join(scratch, "stream.bits"))
                with open(options["stream"], "w") as f:
                    f.write(stream)
            options.update({"socket": socket_path, "report": os.path.join(scratch, "report.adapter"),
                            "mark": mark})
            model_command = [program]
            for key, value in options.items():
                model_command += ["--" + key.replace("_", "-"), str(value)]
            with open(os.path.join(scratch, "adapter.log"), "wb") as model_log:
                model = subprocess.Popen(model_command, stdin=subprocess.DEVNULL,
                                         stdout=model_log, stderr=subprocess.STDOUT)
            for _ in range(500):
                if os.path.exists(socket_path):
                    break
                time.sleep(0.01)
            qemu[qemu.index("-serial") + 1] = "null"
            qemu += ["-device", "qemu-xhci,id=xhci",
                     "-chardev", f"socket,id=usbredir,path={socket_path}",
                     "-device", "usb-redir,chardev=usbredir,id=adapter"]
        env = {k: v for k, v in os.environ.items() if not k.startswith("EMULATED_DEVICE_")}
        env.update({"LD_PRELOAD": os.path.abspath(device),
                    "EMULATED_DEVICE_RDEV": str(os.stat(pty).st_rdev),
                    "EMULATED_DEVICE_REPORT": os.path.join(scratch, "report"),
                    "EMULATED_DEVICE_MARK": mark, "EMULATED_DEVICE_RESTART": "1"})
        if stream is not None:
            stream_file = os.path.join(scratch, "stream.bits")
            with open(stream_file, "w") as f:
                f.write(stream)
            env["EMULATED_DEVICE_STREAM"] = stream_file
        env.update({k: str(v) for k, v in (settings or {}).items()})
        qemu_log = os.path.join(scratch, "qemu.log")
        with open(qemu_log, "wb") as log:
            process = subprocess.Popen(qemu, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        acted = on_mark is None
        timed_out = False
        while process.poll() is None:
            if time.monotonic() > deadline:
                # Stopped, not killed: QEMU's exit lets the devices write their reports.
                timed_out = True
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                break
            if not acted and os.path.exists(mark):
                acted = True
                if on_mark == "unplug":
                    qmp(qmp_path, "device_del", {"id": "adapter"})
                else:
                    with open(command_path + ".in", "w") as f:
                        f.write(on_mark + "\n")
            time.sleep(0.002)
        if model is not None:
            try:
                model.wait(timeout=10)
            except subprocess.TimeoutExpired:
                model.kill()
                model.wait()
            qemu_output = _read(os.path.join(scratch, "adapter.log"))
        else:
            qemu_output = ""
        qemu_output += _read(qemu_log)
        text = _read(console)
        results = []
        for line in text.splitlines():
            if line.startswith("@@ "):
                key, _, value = line[3:].rstrip("\r").partition(" ")
                results.append((key, value))
        reports = [_report(os.path.join(scratch, name)) for name in sorted(os.listdir(scratch))
                   if name.startswith("report.")]
        if timed_out:
            last = f"@@ {results[-1][0]} {results[-1][1]}" if results else "none"
            device_saw = "; ".join(
                f"{r.get('pulses', '?')} pulses, {r.get('status_requests', '?')} status reads"
                + (f", {r['line_reports']} line reports" if "line_reports" in r else "")
                for r in reports) or "no report"
            raise AssertionError(f"the guest did not power off within {timeout} s; last result: "
                                 f"{last}; the device saw {device_saw}; console:\n"
                                 f"{text[-3000:]}")
        return GuestRun(text + qemu_output, results, reports, process.returncode)
    finally:
        os.close(slave)
        os.close(master)
        shutil.rmtree(scratch, ignore_errors=True)


def _report(path):
    """A device's report: "name value" lines as {name: value}; lines of more values (records)
    as {name: [[values], ...]} in their order."""
    report = {}
    with open(path) as f:
        for line in f:
            key, *values = line.split()
            if len(values) == 1:
                report[key] = int(values[0])
            else:
                report.setdefault(key, []).append([int(v) for v in values])
    return report


def _rdev(path):
    try:
        return os.stat(path).st_rdev
    except OSError:
        return -1


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--guest", required=True, help="the folder build_guest.py made")
    parser.add_argument("--device", required=True, help="the emulated device library")
    parser.add_argument("--scenario", required=True, help="shell script to run in the guest")
    parser.add_argument("--stream", help="file of the device's bits")
    parser.add_argument("--usb", action="store_true", help="the device behind an FTDI adapter")
    parser.add_argument("--adapter", help="an emulated USB adapter's program (emulated_ft232r, "
                        "emulated_usb_serial) to put the device behind, over usbredir")
    parser.add_argument("--adapter-option", action="append", default=[], metavar="KEY=VALUE",
                        help="an option for the adapter's program, e.g. chip=ch340")
    parser.add_argument("--timeout", type=float, default=BOOT_TIMEOUT)
    args = parser.parse_args()
    with open(args.scenario) as f:
        scenario = f.read()
    stream = None
    if args.stream:
        with open(args.stream) as f:
            stream = f.read()
    adapter = None
    if args.adapter:
        adapter = {"program": args.adapter}
        adapter.update(option.split("=", 1) for option in args.adapter_option)
    run = boot(args.guest, args.device, scenario, usb=args.usb, stream=stream, adapter=adapter,
               timeout=args.timeout)
    for key, value in run.results:
        print(key, value)
    for report in run.reports:
        print(json.dumps(report))
    sys.exit(0 if run.status == 0 else 1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes each fuzz target's seed corpus (fuzz/corpus/TARGET/): real inputs, encoded as the
target reads them. The FTDI packets come from the emulated chips (ftdi_seed_packets, built by
the fuzz preset); the bit streams from the test card (emulator/test_card.uyvy).

    make_seeds.py [--build build/fuzz]

The targets read their numbers as libFuzzer's FuzzedDataProvider hands them out: each from the
input's end, its last byte the most significant, and strings and byte runs from the front.
"""
import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "emulator"))
import device_stream  # noqa: E402

CORPUS = os.path.join(ROOT, "fuzz", "corpus")


class Provided:
    """An input as FuzzedDataProvider will read it back."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # chunks in the order they are consumed

    def integral(self, value, low, high):
        span = high - low
        raw = value - low
        size = 0
        while size < 8 and (span >> (8 * size)) > 0:
            size += 1
        self.back.append(bytes((raw >> (8 * i)) & 0xFF for i in range(size)))

    def full(self, value, bits=64, signed=True):
        low = -(1 << (bits - 1)) if signed else 0
        self.integral(value, low, low + (1 << bits) - 1)

    def boolean(self, value):
        self.back.append(bytes([1 if value else 0]))

    def string(self, text):
        """ConsumeRandomLengthString's form: a backslash doubled, a backslash and another byte
        ending it."""
        self.front += text.replace(b"\\", b"\\\\") + b"\\e"

    def raw(self, data):
        self.front += data

    def bytes(self):
        return bytes(self.front) + b"".join(reversed(self.back))


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def packed(bit_text):
    bit_text += "0" * (-len(bit_text) % 8)
    return bytes(int(bit_text[i:i + 8], 2) for i in range(0, len(bit_text), 8))


def test_card():
    with open(os.path.join(ROOT, "emulator", "test_card.uyvy"), "rb") as f:
        return f.read()


def command_line():
    vectors = {
        "plain": [b"-o", b"shot.bmp"],
        "series": [b"--frames=3", b"--every=0.5", b"-o", b"pic-####.png"],
        "help": [b"--help"],
        "port_and_timeout": [b"-p", b"/dev/ttyUSB0", b"--timeout", b"30"],
        "format_not_name": [b"--format=bmp", b"-o", b"x.png"],
        "grouped": [b"-lVh"],
        "stray": [b"ja", b"ja_JP.UTF-8:en", b"", b"", b"C", b"shot.bmp"],
        "locale": [b"off", b"ja:en", b"ja_JP.UTF-8", b"", b"en_US.UTF-8"],
        "control_in_name": [b"--outp\x1b[2J", b"--preview", b"-o", b"-"],
        "japanese_name": ["-o".encode(), "写真-%Y%m%d.png".encode()],
    }
    for name, words in vectors.items():
        write("command_line", name, b"\0".join(words))


def picture_name():
    patterns = [b"output-####.bmp", b"shots/%Y%m%d-%H%M%S-##.png", b"%j-%%.bmp", b"a#\\b.bmp",
                b"name%q.bmp", "写真-#.png".encode(), b"a#/b.bmp"]
    for i, pattern in enumerate(patterns):
        p = Provided()
        p.full(i * 37 + 1)
        p.full(1767225600 + i * 86400 * 40)  # 2026 and on
        p.boolean(i == 1)
        p.boolean(i == 3)  # a backslash separates, as on Windows
        p.raw(pattern)
        write("picture_name", f"pattern_{i}", p.bytes())


def console_text():
    texts = [b"output.bmp", "写真-日本語のファイル名.png".encode(), "写真".encode("shift_jis") + b".bmp",
             b"bad\x1b[2J\xc2\x9bname", b"\x81\x0a\x82\xa0\x80", b"\xc3" + "あいう".encode()]
    for i, text in enumerate(texts):
        p = Provided()
        p.integral(7 + i, 0, 300)
        p.integral(5 + 2 * i, 0, 300)
        p.raw(text)
        write("console_text", f"text_{i}", p.bytes())


def frame_protocol():
    frame = test_card()
    clean = device_stream.clean(frame, noise_bits=300, seed=3, idle=120)
    write("frame_protocol", "test_card", b"\0" + packed(clean))
    # A restart in the hunt (at bit 200), and one lost port a third into the frame.
    for name, events in (("restart_in_hunt", [(0, 200)]),
                         ("lost_mid_frame", [(1, len(clean) // 3)])):
        head = bytes([len(events)])
        for lost, at in events:
            head += ((lost << 31) | at).to_bytes(4, "big")
        write("frame_protocol", name, head + packed(clean))


def png_writer():
    frame = test_card()
    write("png_writer", "test_card", b"\0\0" + frame)
    write("png_writer", "test_card_write_fails", b"\x10\x00" + frame)
    write("png_writer", "grey", b"\0\0" + bytes([0x80, 0x10]))


def bitbang_stream(build):
    program = os.path.join(build, "fuzz", "ftdi_seed_packets")
    with tempfile.TemporaryDirectory() as folder:
        stream = os.path.join(folder, "stream")
        with open(stream, "w") as f:
            f.write(device_stream.clean(test_card(), noise_bits=100, seed=2, idle=50))
        for chip, blocks in (("ft232r", 6), ("ft2232h", 3)):
            out = os.path.join(CORPUS, "bitbang_stream", f"{chip}_test_card")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            subprocess.run([program, stream, chip, str(blocks), out], check=True)
    # The chip model's run with one sample lost, and one stored twice.
    for name, repeat in (("sample_lost", False), ("sample_repeated", True)):
        p = Provided()
        p.integral(1, 0, 255)  # the way: the faulty chip, FT232R's plan, CTS
        p.integral(3, 1, 6)
        p.integral(400, 0, 3 * 248 - 1)
        p.boolean(repeat)
        p.full(12345, signed=False)
        write("bitbang_stream", name, p.bytes())


def pulse_queue():
    # Pulses sent and answered in order, as the live path does, then taken.
    p = Provided()
    p.full(7, signed=False)
    for _ in range(70):
        p.integral(0, 0, 3)
        for _ in range(3):
            p.integral(5, 0, 31)
        for waiting in (3, 2, 1):
            p.integral(1, 0, 3)
            if waiting > 1:  # which answer: a range of one value reads no byte
                p.integral(0, 0, waiting - 1)
        p.integral(2, 0, 3)
    write("pulse_queue", "in_order", p.bytes())


def driver_reports():
    # The test card's start through a PL2303 at high speed (reports within 125 us) and a
    # CDC-ACM board at full speed (1 ms), with the device holding its bit, and one that shows it
    # only while RTS is asserted.
    bits = device_stream.clean(test_card(), noise_bits=200, seed=4, idle=40)[:1200]
    for name, settings, delay in (("pl2303_high_speed", 0b00000010, 60),
                                  ("cdc_acm_full_speed", 0b00100110, 400),
                                  ("shows_only_while_rts", 0b00100011, 300),
                                  ("late_reports", 0b00100000, 250)):
        p = Provided()
        p.integral(settings, 0, 255)
        p.integral(len(bits), 0, 4000)
        p.raw(bytes([delay % 256]) * len(bits))
        p.raw(packed(bits))
        write("driver_reports", name, p.bytes())


def usb_sysfs():
    adapters = {
        "ft232r": (b"00\n", b"ftdi_sio", (b"Bulk\n", b"in\n", b"0ms\n"),
                   (b"1\n", b"4\n", b"0403\n", b"6001\n", b"0600\n", b"12\n"), True),
        "pl2303": (b"00\n", b"pl2303", (b"Interrupt\n", b"in\n", b"1ms\n"),
                   (b"1\n", b"5\n", b"067b\n", b"2303\n", b"0300\n", b"12\n"), False),
        "ch340": (b"00\n", b"ch341", (b"Interrupt\n", b"in\n", b"1ms\n"),
                  (b"2\n", b"3\n", b"1a86\n", b"7523\n", b"0264\n", b"12\n"), False),
        "cdc_acm_high_speed": (b"00\n", b"cdc_acm", (b"Interrupt\n", b"in\n", b"125us\n"),
                               (b"3\n", b"2\n", b"2e8a\n", b"000a\n", b"0100\n", b"480\n"), False),
    }
    for name, (number, driver, endpoint, device, nested) in adapters.items():
        p = Provided()
        tty = b"ttyACM0" if driver == b"cdc_acm" else b"ttyUSB0"
        p.boolean(False)
        p.string(tty)
        p.boolean(nested)
        attributes = [number]
        p.integral(1, 0, 15)
        p.string(number)
        p.boolean(True)  # the usual driver name: overridden below
        p.back.pop()
        p.boolean(False)
        p.string(driver)
        p.integral(1, 0, 15)
        for text in endpoint + device:
            p.integral(1, 0, 15)
            p.string(text)
        del attributes
        write("usb_sysfs", name, p.bytes())


def usb_identity():
    # SetupAPI's strings and the chips' numbers as the adapters give them.
    adapters = {
        "ft232r": (0x0600, 5, b"FTSER2K", b"FTDIBUS\\VID_0403+PID_6001+A12345A\\0000",
                   b"FT232R USB UART"),
        "ft2232h": (0x0700, 6, b"FTSER2K", b"FTDIBUS\\VID_0403+PID_6010+FT4ABCDEA\\0000",
                    b"Dual RS232-HS"),
        "ft231x": (0x1000, 15, b"FTSER2K", b"FTDIBUS\\VID_0403+PID_6015+DN0123XY\\0000",
                   b"FT231X USB UART"),
        "pl2303": (0x0300, 0, b"Ser2pl64", b"USB\\VID_067B&PID_2303\\5&2C9D5E3&0&2", b""),
        "cdc_acm": (0x0100, 0, b"usbser", b"USB\\VID_2341&PID_0043\\85735313233351F0C1D1", b""),
        "uart": (0, 0, b"Serial", b"ACPI\\PNP0501\\1", b""),
    }
    for name, (bcd, d2xx, service, instance, product) in adapters.items():
        p = Provided()
        p.full(bcd, bits=16, signed=False)
        p.integral(d2xx, 0, 40)
        p.string(service)
        p.string(instance)
        p.string(product)
        write("usb_identity", name, p.bytes())


def preview_keys():
    tokens = {
        # (kind, pause after Esc, choice...) as the target draws them
        "enter_and_q": [(0, 1, [("key", 0)]), (0, 1, [("key", 3)])],
        "arrows_then_space": [(4, 1, [("parameters", 0), ("final", 0)]),
                              (6, 1, [("ss3", 2)]), (0, 1, [("key", 2)])],
        "lone_esc": [(3, 1, [])],
        "alt_and_key": [(7, 1, [("key", 5)]), (0, 1, [("key", 1)])],
        "function_key": [(5, 1, [("parameters", 2), ("digit", 1), ("digit", 5), ("final", 10)])],
    }
    ranges = {"key": 20, "parameters": 5, "digit": 10, "final": 10, "ss3": 9}
    for name, sequence in tokens.items():
        p = Provided()
        for kind, pause, choices in sequence:
            p.integral(kind, 0, 7)
            p.integral(pause, 0, 7)
            for what, value in choices:
                p.integral(value, 0, ranges[what])
            if kind in (4, 5, 6, 7):
                p.integral(0, 0, 3 * 6)  # no pause inside the sequence
            p.integral(1, 0, 3)
        write("preview_keys", name, p.bytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "fuzz"))
    options = parser.parse_args()
    command_line()
    picture_name()
    console_text()
    frame_protocol()
    png_writer()
    bitbang_stream(options.build)
    pulse_queue()
    driver_reports()
    usb_sysfs()
    usb_identity()
    preview_keys()


if __name__ == "__main__":
    main()

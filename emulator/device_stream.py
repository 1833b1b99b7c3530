#!/usr/bin/env python3
"""Bit streams for the emulated device: what it sends, as a text of '0' and '1' characters.

    device_stream.py FRAME [--idle N] [--noise N] [--seed S] > STREAM

writes the stream of one clean capture of FRAME (13824 UYVY bytes), after N bits of noise, and
before that N idle 1 bits. A real port takes the device's first bit on the edge the kernel makes
when it opens the port, before the program's first pulse: idle bits in front keep it from the
start pattern.
"""
import argparse
import random
import sys

FRAME_BYTES = 13824
ROW_BYTES = 192
ROWS = FRAME_BYTES // ROW_BYTES
IDLE_ONES = 100
GAP_ZEROS = 65
SKIPPED_BITS = 16
START_BITS = IDLE_ONES + GAP_ZEROS + SKIPPED_BITS


def run(level, count):
    return ("1" if level else "0") * count


def frame_bits(frame):
    """The frame's bytes, most significant bit first."""
    return "".join(format(byte, "08b") for byte in frame)


def noise(count, seed):
    generator = random.Random(seed)
    return "".join(generator.choice("01") for _ in range(count))


def start_pattern(skipped="0" * SKIPPED_BITS, ones=IDLE_ONES, zeros=GAP_ZEROS):
    return run(1, ones) + run(0, zeros) + skipped


def clean(frame, noise_bits=0, seed=1, idle=0):
    return run(1, idle) + noise(noise_bits, seed) + start_pattern() + frame_bits(frame)


def series_frame(frame, k):
    """Frame k of a series whose first frame is `frame`: the bytes of row (k - 2) mod 72
    complemented and the first four XORed with k, big-endian (k from 2; frame 1 is `frame`)."""
    if k == 1:
        return bytes(frame)
    changed = bytearray(frame)
    row = (k - 2) % ROWS
    for i in range(row * ROW_BYTES, (row + 1) * ROW_BYTES):
        changed[i] ^= 0xFF
    for i, byte in enumerate(k.to_bytes(4, "big")):
        changed[i] ^= byte
    return bytes(changed)


def series_bits(frame, first, last):
    """What the device sends after its stream for frames `first` to `last` (from 2), when the
    stream's last frame is `frame`."""
    return "".join(start_pattern() + frame_bits(series_frame(frame, k))
                   for k in range(first, last + 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("frame")
    parser.add_argument("--idle", type=int, default=0)
    parser.add_argument("--noise", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    frame = open(args.frame, "rb").read()
    if len(frame) != FRAME_BYTES:
        sys.exit(f"device_stream: {args.frame} holds {len(frame)} bytes, not {FRAME_BYTES}")
    sys.stdout.write(clean(frame, args.noise, args.seed, args.idle))


if __name__ == "__main__":
    main()

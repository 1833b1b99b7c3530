#!/usr/bin/env python3
"""Makes the emulated device's test card: 96 x 72 pixels as the 13824 UYVY bytes it sends.

    test_card.py > test_card.uyvy

Colour bars over the top two thirds, a grey ramp, then a black and white checkerboard. The
samples are worked back from the wanted colours through the device's colour arithmetic
(red = V' + Y, blue = U' + Y, green = 0.98 Y - 0.53 V' - 0.19 U'), each pair of pixels sharing
the mean of their chroma.
"""
import sys

WIDTH, HEIGHT = 96, 72
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]


def colour(row, column):
    if row < 48:
        return BARS[column * len(BARS) // WIDTH]
    if row < 60:
        level = round(column * 255 / (WIDTH - 1))
        return (level, level, level)
    white = ((row - 60) // 6 + column // 6) % 2 == 0
    return (255, 255, 255) if white else (0, 0, 0)


def samples(red, green, blue):
    """Y, U', V' for one colour, from green = 1.70 Y - 0.53 red - 0.19 blue."""
    y = (green + 0.53 * red + 0.19 * blue) / 1.70
    return y, blue - y, red - y


def clamp(value):
    return max(0, min(255, round(value)))


def card():
    out = bytearray()
    for row in range(HEIGHT):
        for column in range(0, WIDTH, 2):
            y0, u0, v0 = samples(*colour(row, column))
            y1, u1, v1 = samples(*colour(row, column + 1))
            out += bytes([clamp(128 + (u0 + u1) / 2), clamp(y0),
                          clamp(128 + (v0 + v1) / 2), clamp(y1)])
    return bytes(out)


if __name__ == "__main__":
    sys.stdout.buffer.write(card())

#pragma once

// The serial port seam: one implementation per platform, or a scripted one in the tests.
// The port is held from a successful open_port until close_port; read_bit is only called between.

// Opens the first serial port for exclusive use. Prints nothing; false when it cannot be had.
bool open_port();

// One clock pulse on RTS, sampled while RTS is high: 1 when any modem-status input is asserted,
// else 0. RTS is low again when it returns.
int read_bit();

void close_port();

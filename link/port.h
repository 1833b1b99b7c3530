#pragma once

// The serial port seam: one implementation per platform, or a scripted one in the tests.
// The port is held from a successful open_port until close_port; read_bit is only called between.

// read_bit's answer when a call on the port failed: the port has gone away (an adapter pulled
// out, the line hung up) and no more bits can be had from it.
constexpr int PORT_LOST = -1;

// Opens the port that `setting` names, as the CAPTURE_PORT setting would name it (see
// port_name.h; null or empty: the first serial port), for exclusive use. Prints nothing; false
// when it cannot be had.
bool open_port(const char* setting);

// One clock pulse on RTS, sampled while RTS is high: 1 when any modem-status input is asserted,
// else 0; PORT_LOST when any of the pulse's calls failed. The pulse always ends with the call that
// lowers RTS.
int read_bit();

void close_port();

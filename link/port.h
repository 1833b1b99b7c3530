#pragma once

// The serial port seam: one implementation per platform, or a scripted one in the tests.
// The port is held from a successful open_port until close_port; read_bit is only called between.

// read_bit's answer when a call on the port failed: the port has gone away (an adapter pulled
// out, the line hung up) and no more bits can be had from it.
constexpr int PORT_LOST = -1;

// read_bit's answer when the way to the lines changed under it: bits may have been lost or made up
// before this answer, and the port goes on (a fast path has given its adapter back to the kernel's
// driver). The stream must be found again; a frame already begun is lost.
constexpr int PORT_RESTART = -2;

// Opens the port that `setting` names, as the CAPTURE_PORT setting would name it (see
// port_name.h; null or empty: the first serial port), for exclusive use. Prints nothing; false
// when it cannot be had.
bool open_port(const char* setting);

// One clock pulse on RTS, sampled while RTS is high: 1 when any modem-status input is asserted,
// else 0; PORT_LOST when any of the pulse's calls failed; PORT_RESTART as above. The pulse always
// ends with the call that lowers RTS.
int read_bit();

void close_port();

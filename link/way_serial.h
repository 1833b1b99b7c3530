#pragma once

#include "link/port.h"

// The tty's own three calls a bit: RTS raised, the modem status read, RTS lowered. For a UART, a
// pty, or a USB adapter whose driver asks the chip at every status read.

// As read_bit, on the open tty; after PORT_LOST errno holds the first failed call's error.
int serial_read_bit(int tty_fd);

// As read_bits, all `most` pulses unless one fails; after PORT_LOST errno holds the failed
// pulse's first failed call's error.
PulseBits serial_read_bits(int tty_fd, int most);

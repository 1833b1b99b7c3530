#pragma once

// Linux only: the lines of an FTDI USB adapter reached through its synchronous bit-bang mode
// instead of the kernel's serial driver, so that one bulk transfer carries dozens of clock pulses
// and their samples (bitbang_stream.h). Where it cannot be had, the port goes on through the tty.

#include "link/way.h"

// Takes the adapter when it is an FTDI chip with synchronous bit-bang and its USB node can be
// opened; `offer` tells why not, where that is known.
Offer ftdi_bitbang_take(TtyOffer& offer, WayEnd& end);

// As read_bit: clocks ahead in blocks and hands the bits out one at a time. PORT_LOST and
// PORT_RESTART end the way, with the tty handed back in `end`.
int ftdi_bitbang_read_bit(WayEnd& end);

// As port_between_frames: the blocks the chip may take while the program is away are written, and
// the reads for their samples submitted; the stall clock starts again at the next read.
void ftdi_bitbang_between_frames();

// Gives the adapter back: UART mode, RTS deasserted and DTR as a close leaves it, the tty closed,
// the kernel driver attached again; returns once the tty is back (or after a bounded wait), false
// when it did not come back.
bool ftdi_bitbang_close();

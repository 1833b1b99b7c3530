#pragma once

// Linux only: a USB serial chip's lines read live from its status register, for the chips whose
// drivers answer a status read from the chip's last line-state report (ch341, pl2303). The adapter
// is taken from its driver and every pulse is the chip's lines request raising RTS, a read of the
// status register and the request lowering RTS again; PULSES_AHEAD pulses' requests are queued
// at once, and the chip's control endpoint runs them in order.

#include "link/way.h"

// Takes the adapter when its driver is one whose chip this way knows and its USB node can be
// opened; `offer` tells why not, where that is known.
Offer live_registers_take(TtyOffer& offer, WayEnd& end);

// As read_bit. PORT_LOST and PORT_RESTART end the way, with the tty handed back in `end`.
int live_registers_read_bit(WayEnd& end);

// Gives the adapter back: RTS deasserted, DTR as a close leaves it, the driver attached again,
// the tty back; false when it did not come back.
bool live_registers_close();

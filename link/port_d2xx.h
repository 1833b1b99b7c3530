#pragma once

#include "link/port.h"

// Windows only: an FTDI chip's lines reached through its synchronous bit-bang mode by FTDI's D2XX
// library (ftd2xx.dll, from FTDI's driver package), loaded at run time, so that one write carries
// hundreds of clock pulses and one read their samples. A D2XX handle and the chip's COM port
// cannot be open at once: this is asked for before the COM port is opened, and after
// PORT_RESTART the COM port is opened again.

// Takes the FTDI chip whose COM port is COM`com_number`, when the library is there with every
// call this needs and the chip opens and takes bit-bang. False otherwise, with nothing left open;
// `seen` then tells whether such a chip was found (its chip and driver names filled in, else
// empty) and why it was not taken (`fall_back`).
bool d2xx_open(long com_number, PortDescription& seen);

// As read_bit: 0, 1, PORT_LOST or PORT_RESTART. Clocks ahead in blocks and hands the bits out one
// at a time. PORT_LOST and PORT_RESTART end the fast path, with the chip back in UART mode and
// closed, so that the COM port can be opened.
int d2xx_read_bit();

// As port_between_frames: the blocks the chip may clock while the program is away are written;
// the driver reads their samples into its queue meanwhile.
void d2xx_between_frames();

// The chip back in UART mode (RTS deasserted, DTR as the COM port's close leaves it) and closed.
void d2xx_close();

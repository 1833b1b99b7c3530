#pragma once

// Linux only: a CH340 or CH341 USB serial adapter's lines read live. Its driver, ch341, answers a
// status read from the chip's last line-state report; the chip itself answers a read of its
// status register with the lines as they are. So the adapter is taken from the driver (as the
// FTDI fast path takes its chips) and every pulse is the chip's modem-control request raising
// RTS, a read of the status register and the request lowering RTS again; many pulses' requests
// are queued at once, and the chip's control endpoint runs them in order.

// Takes over the adapter behind the open tty `tty_fd` (opened from `tty_path`) when ch341 drives
// it and its USB device can be opened. False otherwise, and `tty_fd` is the tty to go on with:
// the same one, or, when the take-over failed half-way, the tty opened again, or -1.
bool ch340_open(int& tty_fd, const char* tty_path);

// As read_bit: 0, 1, PORT_LOST or PORT_RESTART; after PORT_RESTART the port goes on through
// ch340_kernel_tty(), the adapter given back.
int ch340_read_bit();

int ch340_kernel_tty();

// Gives the adapter back: RTS deasserted, DTR as a close leaves it, the driver attached again,
// the tty back.
void ch340_close();

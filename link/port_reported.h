#pragma once

// Linux only: the tty of a USB serial adapter whose driver answers a status read from its copy of
// the adapter's last line-state report, read as reported_lines.h sets out: TIOCMIWAIT bounded by a
// timer, TIOCGICOUNT where the driver has it. SIGINT keeps its own effect: a wait ends at once.

#include "link/usb_sysfs.h"

// Takes over the open tty `tty_fd`; `place` tells the driver and the endpoint's interval. False
// when the port is lost while the lines settle (the tty is then still the caller's to close).
bool reported_port_open(int tty_fd, const UsbSerialPlace& place);

// As read_bit.
int reported_port_read_bit();

// Puts back what the open changed; the tty stays open, the caller's to close.
void reported_port_close();

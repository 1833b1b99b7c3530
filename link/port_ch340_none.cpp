// The build without libusb: a CH340 adapter goes through its tty.
#include "link/port.h"
#include "link/port_ch340.h"

bool ch340_open(int&, const char*) { return false; }

int ch340_read_bit() { return PORT_LOST; }

int ch340_kernel_tty() { return -1; }

void ch340_close() {}

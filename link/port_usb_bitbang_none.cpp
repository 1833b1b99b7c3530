// The build without libftdi: every port goes through its tty.
#include "link/port.h"
#include "link/port_usb_bitbang.h"

bool usb_bitbang_open(int&, const char*) { return false; }

int usb_bitbang_read_bit() { return PORT_LOST; }

int usb_bitbang_kernel_tty() { return -1; }

void usb_bitbang_close() {}

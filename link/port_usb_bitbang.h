#pragma once

// Linux only: the same lines of an FTDI USB adapter, reached through its synchronous bit-bang mode
// instead of the kernel's serial driver, so that one bulk transfer carries dozens of clock pulses
// and their samples. The POSIX port opens and holds the tty as always, then asks for this; where
// it cannot be had, the port goes on through the tty.

// The setting that turns the fast path off: "0" or "off".
constexpr const char* USB_BITBANG_SETTING = "CAPTURE_USB_BITBANG";

// Takes over the adapter behind the open tty `tty_fd`, opened from `tty_path`, when it is an FTDI
// chip with synchronous bit-bang and its USB device can be opened: the kernel driver is detached
// and the interface claimed, and the tty is the fast path's to close. False otherwise, and
// `tty_fd` is the tty to go on with: the same one, or, when the take-over failed half-way, the
// tty opened again after the driver came back, or -1 when it did not.
bool usb_bitbang_open(int& tty_fd, const char* tty_path);

// As read_bit: 0, 1, PORT_LOST or PORT_RESTART. Clocks ahead in blocks and hands the bits out one
// at a time. PORT_LOST and PORT_RESTART end the fast path, with the adapter given back; after
// PORT_RESTART the port goes on through usb_bitbang_kernel_tty().
int usb_bitbang_read_bit();

// After the fast path has ended: the tty opened again for the kernel's path, or -1.
int usb_bitbang_kernel_tty();

// Gives the adapter back: UART mode, RTS deasserted and DTR as a close leaves it, the tty closed,
// the kernel driver attached again; returns once the tty is back (or after a bounded wait).
void usb_bitbang_close();

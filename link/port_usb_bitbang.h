#pragma once

// Linux only: the same lines of an FTDI USB adapter, reached through its synchronous bit-bang mode
// instead of the kernel's serial driver, so that one bulk transfer carries dozens of clock pulses
// and their samples. The POSIX port opens and holds the tty as always, then asks for this; where
// it cannot be had, the port goes on through the tty.

// The setting that turns the fast path off: "0" or "off".
constexpr const char* USB_BITBANG_SETTING = "CAPTURE_USB_BITBANG";

// Takes over the adapter behind the open tty `tty_fd` when it is an FTDI chip with synchronous
// bit-bang and its USB device can be opened: the kernel driver is detached and the interface
// claimed, and the tty is the fast path's to close. False, with nothing changed, otherwise.
bool usb_bitbang_open(int tty_fd);

// As read_bit: 0, 1 or PORT_LOST. Clocks ahead in blocks and hands the bits out one at a time.
int usb_bitbang_read_bit();

// Gives the adapter back: UART mode, RTS deasserted, the tty closed, the kernel driver attached
// again, so that the tty comes back.
void usb_bitbang_close();

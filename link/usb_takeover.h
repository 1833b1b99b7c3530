#pragma once

// Linux only: a USB serial adapter's interface taken from its kernel driver, so that its lines are
// driven through libusb, and given back, so that the driver makes the same tty again. Nothing here
// knows the chip: the caller sends it what it needs between the claim and the give-back.
//
// In order: usb_takeover_open (nothing changes yet: only the USB node is opened), whatever must be
// allocated, usb_takeover_claim, the caller's work, usb_give_back, usb_release_signals.

#include <limits.h>
#include <sys/types.h>

#include "link/usb_sysfs.h"

struct libusb_context;
struct libusb_device_handle;

// How long a give-back waits for the tty to be there again.
constexpr int TTY_RETURN_MS = 2000;

struct UsbTakeover {
    libusb_context* context;
    libusb_device_handle* handle;
    int interface_number;
    bool detached;          // the kernel driver is off the interface: a give-back is due
    bool claimed;           // the interface is ours
    bool hang_up_on_close;  // the tty's HUPCL: closing it would have dropped DTR and RTS
    int tty_fd;             // the open tty, closed by the give-back
    char tty_path[PATH_MAX];
    char tty_name[USB_NAME_BYTES];
    // The tty's node as it was opened, to know it when it is back.
    dev_t rdev;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// Opens the USB device at the place's bus and address; sends it nothing. False, with nothing to
// undo, when it cannot be had (no access to its node, no such device).
bool usb_takeover_open(UsbTakeover& takeover, const UsbSerialPlace& place, int tty_fd,
                       const char* tty_path);

// Closes what usb_takeover_open opened, when the adapter is not to be taken after all.
void usb_takeover_close(UsbTakeover& takeover);

// Holds SIGINT, SIGTERM and SIGHUP off, turns HUPCL off so that the driver's hang-up keeps DTR
// asserted, detaches the driver and claims the interface. False when it could not: with
// `detached` false nothing has changed and the tty goes on as it was (the signals are released);
// with it true the tty is hung up and usb_give_back(takeover, true) brings it back.
bool usb_takeover_claim(UsbTakeover& takeover);

// Closes the tty (so that the driver's new one takes its old name), releases the interface,
// attaches the driver again and closes the USB device; then waits, at most TTY_RETURN_MS, until the
// tty is there again. With `reopen`, returns it opened and locked again by its path (RTS
// deasserted, as after open_locked_tty), or -1 when it did not come back. Without, returns 0 once
// the node at the path is the old tty again with its old owner, group and mode, else -1.
int usb_give_back(UsbTakeover& takeover, bool reopen);

// True once one of the held signals has come.
bool usb_signal_caught();

// The signals' own actions again; a signal that came meanwhile is raised now, and so ends the
// program as it would have.
void usb_release_signals();

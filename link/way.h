#pragma once

// What the POSIX chooser and the ways of reaching the lines hand each other. The chooser opens
// the tty and offers it to each way in turn; a way that takes it holds it until it ends, and then
// hands it back explicitly, in a WayEnd.

#include "link/port.h"
#include "link/usb_sysfs.h"

struct TtyOffer {
    int tty_fd;            // the open tty, as open_locked_tty left it
    const char* tty_path;  // what it was opened by
    UsbSerialPlace place;  // where it is on USB; `usb` false when it is not a USB adapter's
    bool usb;
    // Filled in by a way that is not had: why (NONE when it is not this way's at all).
    PortFallBack fall_back;
    char chip[PORT_LABEL_BYTES];  // filled in by the way that takes the tty
};

// How an offer went.
enum class Offer {
    DECLINED,     // not taken: nothing has changed, the tty is the chooser's as it was
    TAKEN,        // the way holds the tty until it ends
    HANDED_BACK,  // taken half-way and given up: the tty is the one in `tty_fd` of the end
};

// What a way that has ended hands back.
struct WayEnd {
    bool tty_back;  // the adapter's tty is there again, opened in `tty_fd` when that was asked
    int tty_fd;     // the tty opened again for the kernel's path to go on with, or -1
};

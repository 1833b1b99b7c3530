#pragma once

#include "link/port.h"

// The serial ports there are, found without opening any: on Linux from sysfs, on Windows from
// SetupAPI. For each, the way a capture through it would take, as far as can be told unopened.

constexpr int MOST_LISTED_PORTS = 64;
constexpr int LISTED_NAME_BYTES = 64;
constexpr int LISTED_TEXT_BYTES = 256;

struct ListedPort {
    char name[LISTED_NAME_BYTES];        // as -p takes it: "/dev/ttyUSB0", "COM3"
    char other_name[LISTED_TEXT_BYTES];  // Linux: its /dev/serial/by-id link; "" when none
    char product[LISTED_TEXT_BYTES];  // Linux: the USB product string; Windows: the friendly name
    char usb_id[16];                  // "0403:6001"; "" for a port on no USB device
    PortDescription description;      // the way; `chip` is "" (not known unopened)
};

// Fills `ports` in the order found (by name on Linux); returns how many.
int list_ports(ListedPort (&ports)[MOST_LISTED_PORTS]);

// What decides the way on Linux, as sysfs and the environment tell it before any open.
struct PortFacts {
    const char* driver;      // the tty's driver: "ftdi_sio", "ch341", "serial8250"
    bool usb;                // the tty is a USB serial adapter's
    bool usb_node_writable;  // the adapter's node under /dev/bus/usb may be opened for writing
    bool turned_off;         // CAPTURE_USB_BITBANG=off
    bool fast_paths_built;   // this build has the USB ways (libftdi was there to build them)
};

// The way a capture would take, as the chooser takes it: ftdi_sio, FTDI bit-bang with its USB
// node; ch341 and pl2303, the live registers with it; else, for a USB adapter whose driver does
// not read the chip live (cdc_acm, and any other but ftdi_sio and cp210x), the driver's reports;
// else the serial port's three calls. `fall_back` says why a faster way is out.
PortDescription way_for_port(const PortFacts& facts);

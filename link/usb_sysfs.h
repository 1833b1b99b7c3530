#pragma once

// Linux only: what sysfs tells of the USB serial adapter behind an open tty, found from the tty's
// device number rather than its path's spelling (a link such as /dev/serial/by-id/... leads to the
// same place). Every way of reaching a USB adapter's lines starts here.

constexpr int USB_NAME_BYTES = 32;

struct UsbSerialPlace {
    char driver[USB_NAME_BYTES];    // the interface's kernel driver: "ftdi_sio", "ch341", ...
    char tty_name[USB_NAME_BYTES];  // the tty's kernel name, "ttyUSB0", to know it when it is back
    int bus;                        // busnum and devnum: the node under /dev/bus/usb
    int address;
    int interface_number;
    unsigned vendor;  // idVendor, idProduct and bcdDevice of the USB device
    unsigned product;
    unsigned bcd_device;
    int speed_mbps;       // 12 at full speed, 480 at high speed; 0 when sysfs does not say
    int interrupt_in_us;  // the polling interval of the interface's interrupt-IN endpoint,
                          // where it has one (the line-state reports), else 0
};

// False when the tty is not a USB serial interface's, or sysfs cannot be read.
bool find_usb_serial(int tty_fd, UsbSerialPlace& place);

// The same from the tty's own directory under sysfs, a path with no links in it (what realpath
// gives for /sys/dev/char/MAJOR:MINOR): the fuzz target's way in, over a tree of its own.
bool find_usb_serial_at(const char* tty_directory, UsbSerialPlace& place);

#pragma once

// Linux's USB serial drivers, as the ways of reaching the lines know them: both the chooser, with
// the tty open, and the port list, unopened, decide from this.

// True when the driver's status read asks the chip each time (ftdi_sio, cp210x); every other USB
// serial driver answers from the line state the chip last reported on its interrupt endpoint.
bool usb_driver_reads_live(const char* driver);

#include "link/usb_serial_drivers.h"

#include <string.h>

namespace {

// CP210x is left to its driver, although its chip could be taken over like a CH340 (its
// modem-handshake request, and a status read whose answer also shows the RTS it applied): that
// way costs two control transfers a pulse where the driver's read costs one, the emulated chip
// runs its control endpoint one transfer at a time so queueing them gains nothing measurable
// there, and the driver's read is already live.
const char* const LIVE_DRIVERS[] = {"ftdi_sio", "cp210x"};

}  // namespace

bool usb_driver_reads_live(const char* driver) {
    for (const char* live : LIVE_DRIVERS) {
        if (strcmp(driver, live) == 0) return true;
    }
    return false;
}

// The build without libusb and libftdi: every USB adapter goes through its tty.
#include "link/way_ftdi_bitbang.h"
#include "link/way_live_registers.h"

Offer ftdi_bitbang_take(TtyOffer&, WayEnd&) { return Offer::DECLINED; }

int ftdi_bitbang_read_bit(WayEnd& end) {
    end = WayEnd{false, -1};
    return PORT_LOST;
}

void ftdi_bitbang_between_frames() {}

bool ftdi_bitbang_close() { return true; }

Offer live_registers_take(TtyOffer&, WayEnd&) { return Offer::DECLINED; }

int live_registers_read_bit(WayEnd& end) {
    end = WayEnd{false, -1};
    return PORT_LOST;
}

bool live_registers_close() { return true; }

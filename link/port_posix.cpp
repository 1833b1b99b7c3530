#include "link/port_posix.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "common/run_end.h"
#include "link/port.h"
#include "link/port_name.h"
#include "link/tty_open.h"
#include "link/usb_serial_drivers.h"
#include "link/usb_sysfs.h"
#include "link/way.h"
#include "link/way_driver_reports.h"
#include "link/way_ftdi_bitbang.h"
#include "link/way_live_registers.h"
#include "link/way_serial.h"

namespace {

// The chooser's own: the open tty, and the way that reaches its lines.
struct OpenPort {
    TtyOffer offer;  // the tty as it is offered to the ways, with what they said of it
    PortWay way;
};

OpenPort port = {TtyOffer{-1, "", UsbSerialPlace{}, false, PortFallBack::NONE, ""},
                 PortWay::SERIAL};
PortOpenFailure open_failure{PortOpenFault::NONE, 0};
PortLostReason lost_reason{PortLoss::NONE, 0};
bool given_back = true;

int lost(PortLoss loss, int system_error) {
    lost_reason = PortLostReason{loss, system_error};
    return PORT_LOST;
}

// The way for a tty that no USB way holds: the driver's copy where the driver keeps one.
PortWay tty_way(TtyOffer& offer) {
    if (!offer.usb || usb_driver_reads_live(offer.place.driver)) return PortWay::SERIAL;
    // Lost while its lines settled: the first bit says so.
    return driver_reports_take(offer) == Offer::TAKEN ? PortWay::DRIVER_REPORTS : PortWay::SERIAL;
}

// Offers the tty to a USB way; after a hand-back the tty is the one it handed back.
bool offer_usb(Offer (*take)(TtyOffer&, WayEnd&), TtyOffer& offer) {
    WayEnd end{};
    const Offer answer = take(offer, end);
    if (answer == Offer::HANDED_BACK) offer.tty_fd = end.tty_fd;
    return answer == Offer::TAKEN;
}

}  // namespace

bool open_port(const char* setting) {
    char path[PORT_NAME_BYTES];
    if (!posix_port_name(setting, path)) {
        open_failure = PortOpenFailure{PortOpenFault::NAME_REFUSED, ENAMETOOLONG};
        return false;
    }
    return open_port_path(path);
}

PortOpenFailure port_open_failure() { return open_failure; }

bool open_port_path(const char* path) {
    open_failure = PortOpenFailure{PortOpenFault::NONE, 0};
    const int fd = open_locked_tty(path, &open_failure);
    if (fd < 0) {
        return false;
    }
    // From here until it is closed, a signal lowers RTS at once, whatever HUPCL says.
    run_end_rts_tty(fd);
    TtyOffer& offer = port.offer;
    offer = TtyOffer{fd, path, UsbSerialPlace{}, false, PortFallBack::NONE, ""};
    offer.usb = find_usb_serial(fd, offer.place);
    // Each way in turn; one that takes the adapter and gives it up hands back the tty reopened,
    // or none.
    if (offer_usb(ftdi_bitbang_take, offer)) {
        port.way = PortWay::FTDI_BITBANG;
    } else if (offer.tty_fd >= 0 && offer_usb(live_registers_take, offer)) {
        port.way = PortWay::LIVE_REGISTERS;
    } else if (offer.tty_fd >= 0) {
        port.way = tty_way(offer);
    }
    // The path is the caller's: it is not kept.
    offer.tty_path = "";
    run_end_rts_tty(offer.tty_fd);
    if (offer.tty_fd < 0) {
        // The adapter went away while a USB way was set up, and its tty did not come back.
        open_failure = PortOpenFailure{PortOpenFault::NO_SUCH_PORT, ENODEV};
    }
    return offer.tty_fd >= 0;
}

int read_bit() {
    if (port.way == PortWay::FTDI_BITBANG || port.way == PortWay::LIVE_REGISTERS) {
        WayEnd end{};
        const int bit = port.way == PortWay::FTDI_BITBANG ? ftdi_bitbang_read_bit(end)
                                                          : live_registers_read_bit(end);
        if (bit >= 0) return bit;
        // The way is over; after a restart the kernel's path goes on.
        port.offer.tty_fd = end.tty_fd;
        run_end_rts_tty(end.tty_fd);
        port.way = PortWay::SERIAL;
        // An adapter whose tty did not come back is off the bus, or as good as.
        if (bit != PORT_RESTART || end.tty_fd < 0) {
            return lost(PortLoss::SYSTEM_ERROR, end.tty_back ? 0 : ENODEV);
        }
        port.offer.fall_back = PortFallBack::REFUSED;
        port.way = tty_way(port.offer);
        return PORT_RESTART;
    }
    if (port.way == PortWay::DRIVER_REPORTS) {
        const int bit = driver_reports_read_bit();
        if (bit != PORT_LOST) return bit;
        if (driver_reports_stale()) return lost(PortLoss::STALE_REPORT, 0);
        return lost(PortLoss::SYSTEM_ERROR, errno);
    }
    const int bit = serial_read_bit(port.offer.tty_fd);
    return bit == PORT_LOST ? lost(PortLoss::SYSTEM_ERROR, errno) : bit;
}

PulseBits read_bits(int most) {
    if (port.way == PortWay::SERIAL) {
        const PulseBits read = serial_read_bits(port.offer.tty_fd, most);
        if (read.stop == PORT_LOST) lost(PortLoss::SYSTEM_ERROR, errno);
        return read;
    }
    // The bit-bang stream's pulses come from blocks already read; the other ways' each cost a
    // transfer, or a wait for the driver's report, and come one a call.
    return read_bits_one_by_one(port.way == PortWay::FTDI_BITBANG ? most : 1);
}

void port_between_frames() {
    if (port.way == PortWay::FTDI_BITBANG) ftdi_bitbang_between_frames();
}

void close_port() {
    run_end_rts_tty(-1);
    given_back = true;
    if (port.way == PortWay::FTDI_BITBANG) {
        given_back = ftdi_bitbang_close();  // closes the tty at the right moment
    } else if (port.way == PortWay::LIVE_REGISTERS) {
        given_back = live_registers_close();
    } else {
        if (port.way == PortWay::DRIVER_REPORTS) driver_reports_close();
        if (port.offer.tty_fd >= 0) close(port.offer.tty_fd);
    }
    port.way = PortWay::SERIAL;
    port.offer.tty_fd = -1;
}

PortLostReason port_lost_reason() { return lost_reason; }

bool port_given_back() { return given_back; }

PortDescription port_description() {
    PortDescription description{port.way, port.offer.fall_back, "", ""};
    snprintf(description.chip, sizeof description.chip, "%s", port.offer.chip);
    if (port.offer.usb) {
        snprintf(description.driver, sizeof description.driver, "%s", port.offer.place.driver);
    }
    return description;
}

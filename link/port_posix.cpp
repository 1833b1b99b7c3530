#include "link/port_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "link/port.h"
#include "link/port_ch340.h"
#include "link/port_name.h"
#include "link/port_reported.h"
#include "link/port_usb_bitbang.h"
#include "link/usb_sysfs.h"

namespace {

// The Windows modem-status bits, so that both builds read the status word alike.
constexpr unsigned long MS_CTS_ON = 0x0010;
constexpr unsigned long MS_DSR_ON = 0x0020;
constexpr unsigned long MS_RING_ON = 0x0040;
constexpr unsigned long MS_RLSD_ON = 0x0080;

// The ways of reaching the lines, chosen at open.
enum class Way {
    TTY,       // three calls a bit: a UART, a pty, or a USB adapter whose driver reads live
    BITBANG,   // an FTDI adapter's synchronous bit-bang
    CH340,     // a CH340's status register, read at every pulse
    REPORTED,  // a USB adapter whose driver answers from its copy of the chip's reports
};

int port_fd = -1;
Way way = Way::TTY;
PortOpenFailure open_failure{PortOpenFault::NONE, 0};
// What sysfs told of the adapter at open; opened_usb is false for a port that is no USB adapter's.
UsbSerialPlace opened_place{};
bool opened_usb = false;

// Records why the open failed, with the errno that the failing call left.
void failed(PortOpenFault fault) { open_failure = PortOpenFailure{fault, errno}; }

PortOpenFault open_fault(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO:  // a ttyS node with no UART behind it
            return PortOpenFault::NO_SUCH_PORT;
        case EACCES:
        case EPERM:
        case EROFS:
            return PortOpenFault::NO_PERMISSION;
        case EBUSY:  // TIOCEXCL: another program holds it
            return PortOpenFault::HELD;
        case EISDIR:
            return PortOpenFault::NOT_A_PORT;
        case ENAMETOOLONG:
            return PortOpenFault::NAME_REFUSED;
        default:
            return PortOpenFault::OTHER;
    }
}

void copy_label(char (&to)[PORT_LABEL_BYTES], const char* from) {
    snprintf(to, sizeof to, "%s", from);
}

// The FTDI chips the fast path drives, by bcdDevice, for showing.
const char* ftdi_chip_name(unsigned bcd_device) {
    switch (bcd_device) {
        case 0x0600:
            return "FT232R";
        case 0x0700:
            return "FT2232H";
        case 0x0800:
            return "FT4232H";
        case 0x0900:
            return "FT232H";
        case 0x1000:
            return "FT-X";
        default:
            return "";
    }
}

// Why the adapter's fast path was not taken, as far as it can be told from outside it.
PortFallBack fall_back_from(const UsbSerialPlace& place) {
    const bool has_fast_path =
        (strcmp(place.driver, "ftdi_sio") == 0 && ftdi_chip_name(place.bcd_device)[0] != '\0') ||
        strcmp(place.driver, "ch341") == 0;
    if (!has_fast_path) return PortFallBack::NONE;
    const char* setting = getenv(USB_BITBANG_SETTING);
    if (setting != nullptr && (strcmp(setting, "0") == 0 || strcmp(setting, "off") == 0)) {
        return PortFallBack::TURNED_OFF;
    }
    char node[64];
    snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", place.bus, place.address);
    return access(node, R_OK | W_OK) != 0 ? PortFallBack::NO_USB_ACCESS : PortFallBack::NONE;
}

// USB serial drivers whose status read asks the chip each time; every other one answers from
// the line state the chip last reported on its interrupt endpoint.
const char* const LIVE_DRIVERS[] = {"ftdi_sio", "cp210x"};

bool reads_live(const UsbSerialPlace& place) {
    for (const char* driver : LIVE_DRIVERS) {
        if (strcmp(place.driver, driver) == 0) return true;
    }
    return false;
}

// The way for a tty that no fast path took.
Way tty_way(int fd) {
    UsbSerialPlace place{};
    if (!find_usb_serial(fd, place) || reads_live(place)) return Way::TTY;
    // Lost while its lines settled: the first bit says so.
    return reported_port_open(fd, place) ? Way::REPORTED : Way::TTY;
}

// Only the four inputs count: TIOCMGET also reports our own RTS and DTR.
unsigned long modem_status(int lines) {
    unsigned long status = 0;
    if (lines & TIOCM_CTS) status |= MS_CTS_ON;
    if (lines & TIOCM_DSR) status |= MS_DSR_ON;
    if (lines & TIOCM_RNG) status |= MS_RING_ON;
    if (lines & TIOCM_CD) status |= MS_RLSD_ON;
    return status;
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

int open_locked_tty(const char* path) {
    // O_NONBLOCK: a plain open of a serial port waits for carrier.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failed(open_fault(errno));
        return -1;
    }
    // flock keeps out another capture even when run as root, which TIOCEXCL lets through.
    const bool tty = isatty(fd) == 1;
    const bool locked = tty && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!tty || !locked || ioctl(fd, TIOCEXCL) != 0) {
        failed(!tty                              ? PortOpenFault::NOT_A_PORT
               : !locked && errno == EWOULDBLOCK ? PortOpenFault::HELD
                                                 : PortOpenFault::OTHER);
        close(fd);
        return -1;
    }
    // Opening raises RTS; lower it so that the first pulse is a rising edge. A port that refuses
    // this (a port node with no UART behind it) cannot clock the device at all.
    int rts = TIOCM_RTS;
    if (ioctl(fd, TIOCMBIC, &rts) != 0) {
        failed(PortOpenFault::NOT_A_PORT);
        close(fd);
        return -1;
    }
    return fd;
}

bool open_port_path(const char* path) {
    open_failure = PortOpenFailure{PortOpenFault::NONE, 0};
    int fd = open_locked_tty(path);
    if (fd < 0) {
        return false;
    }
    opened_usb = find_usb_serial(fd, opened_place);
    // A take-over may give the tty back at once, reopened, or not at all.
    if (usb_bitbang_open(fd, path)) {
        way = Way::BITBANG;
    } else if (fd >= 0 && ch340_open(fd, path)) {
        way = Way::CH340;
    } else if (fd >= 0) {
        way = tty_way(fd);
    }
    port_fd = fd;
    if (fd < 0) {
        // The adapter went away while a fast path was set up, and its tty did not come back.
        open_failure = PortOpenFailure{PortOpenFault::NO_SUCH_PORT, ENODEV};
    }
    return fd >= 0;
}

PortDescription port_description() {
    PortDescription description{PortWay::SERIAL, PortFallBack::NONE, "", ""};
    if (opened_usb) copy_label(description.driver, opened_place.driver);
    switch (way) {
        case Way::BITBANG:
            description.way = PortWay::FTDI_BITBANG;
            copy_label(description.chip, ftdi_chip_name(opened_place.bcd_device));
            return description;
        case Way::CH340:
            description.way = PortWay::LIVE_REGISTERS;
            copy_label(description.chip, "CH340");
            return description;
        case Way::REPORTED:
            description.way = PortWay::DRIVER_REPORTS;
            break;
        case Way::TTY:
            break;
    }
    if (opened_usb) description.fall_back = fall_back_from(opened_place);
    return description;
}

int read_bit() {
    if (way == Way::BITBANG || way == Way::CH340) {
        const bool bitbang = way == Way::BITBANG;
        const int bit = bitbang ? usb_bitbang_read_bit() : ch340_read_bit();
        if (bit >= 0) return bit;
        // The take-over is over; after a restart the kernel's path goes on.
        port_fd = bitbang ? usb_bitbang_kernel_tty() : ch340_kernel_tty();
        way = bit == PORT_RESTART && port_fd >= 0 ? tty_way(port_fd) : Way::TTY;
        return bit == PORT_RESTART && port_fd >= 0 ? PORT_RESTART : PORT_LOST;
    }
    if (way == Way::REPORTED) {
        return reported_port_read_bit();
    }
    int rts = TIOCM_RTS;
    const bool raised = ioctl(port_fd, TIOCMBIS, &rts) == 0;
    int lines = 0;
    const bool sampled = ioctl(port_fd, TIOCMGET, &lines) == 0;
    // Lowered even after a failure, so that RTS is not left high on a port that recovers.
    const bool lowered = ioctl(port_fd, TIOCMBIC, &rts) == 0;
    if (!raised || !sampled || !lowered) {
        return PORT_LOST;
    }
    return modem_status(lines) != 0 ? 1 : 0;
}

void close_port() {
    if (way == Way::BITBANG) {
        usb_bitbang_close();  // closes the tty at the right moment
    } else if (way == Way::CH340) {
        ch340_close();
    } else {
        if (way == Way::REPORTED) reported_port_close();
        close(port_fd);
    }
    way = Way::TTY;
    port_fd = -1;
    opened_usb = false;
}

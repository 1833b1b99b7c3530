#include "link/port_posix.h"

#include <fcntl.h>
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
    return posix_port_name(setting, path) && open_port_path(path);
}

int open_locked_tty(const char* path) {
    // O_NONBLOCK: a plain open of a serial port waits for carrier.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // flock keeps out another capture even when run as root, which TIOCEXCL lets through.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        return -1;
    }
    // Opening raises RTS; lower it so that the first pulse is a rising edge. A port that refuses
    // this (a port node with no UART behind it) cannot clock the device at all.
    int rts = TIOCM_RTS;
    if (ioctl(fd, TIOCMBIC, &rts) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool open_port_path(const char* path) {
    int fd = open_locked_tty(path);
    if (fd < 0) {
        return false;
    }
    // A take-over may give the tty back at once, reopened, or not at all.
    if (usb_bitbang_open(fd, path)) {
        way = Way::BITBANG;
    } else if (fd >= 0 && ch340_open(fd, path)) {
        way = Way::CH340;
    } else if (fd >= 0) {
        way = tty_way(fd);
    }
    port_fd = fd;
    return fd >= 0;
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
}

#include "link/port_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "link/port.h"
#include "link/port_name.h"
#include "link/port_usb_bitbang.h"

namespace {

// The Windows modem-status bits, so that both builds read the status word alike.
constexpr unsigned long MS_CTS_ON = 0x0010;
constexpr unsigned long MS_DSR_ON = 0x0020;
constexpr unsigned long MS_RING_ON = 0x0040;
constexpr unsigned long MS_RLSD_ON = 0x0080;

int port_fd = -1;
bool through_bitbang = false;  // the adapter behind the tty is driven in bit-bang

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
    // The fast path may give the tty back at once, reopened, or not at all.
    through_bitbang = usb_bitbang_open(fd, path);
    port_fd = fd;
    return fd >= 0;
}

int read_bit() {
    if (through_bitbang) {
        const int bit = usb_bitbang_read_bit();
        if (bit >= 0) return bit;
        // The fast path is over; after a restart the kernel's path goes on.
        through_bitbang = false;
        port_fd = usb_bitbang_kernel_tty();
        return bit == PORT_RESTART && port_fd >= 0 ? PORT_RESTART : PORT_LOST;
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
    if (through_bitbang) {
        usb_bitbang_close();  // closes the tty at the right moment
    } else {
        close(port_fd);
    }
    through_bitbang = false;
    port_fd = -1;
}

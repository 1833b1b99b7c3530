#include "link/tty_open.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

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

// Records why the open failed, with the errno that the failing call left, and closes what it had.
int failed(PortOpenFailure* failure, PortOpenFault fault, int fd) {
    if (failure != nullptr) *failure = PortOpenFailure{fault, errno};
    if (fd >= 0) close(fd);
    return -1;
}

}  // namespace

int open_locked_tty(const char* path, PortOpenFailure* failure) {
    // O_NONBLOCK: a plain open of a serial port waits for carrier.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return failed(failure, open_fault(errno), -1);
    }
    // flock keeps out another capture even when run as root, which TIOCEXCL lets through.
    if (isatty(fd) != 1) {
        return failed(failure, PortOpenFault::NOT_A_PORT, fd);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return failed(failure, errno == EWOULDBLOCK ? PortOpenFault::HELD : PortOpenFault::OTHER,
                      fd);
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        return failed(failure, PortOpenFault::OTHER, fd);
    }
    // Opening raises RTS; lower it so that the first pulse is a rising edge. A port that refuses
    // this (a port node with no UART behind it) cannot clock the device at all.
    int rts = TIOCM_RTS;
    if (ioctl(fd, TIOCMBIC, &rts) != 0) {
        return failed(failure, PortOpenFault::NOT_A_PORT, fd);
    }
    return fd;
}

#include "link/tty_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

#include "link/way_serial.h"

#include <errno.h>
#include <sys/ioctl.h>

#include "link/port.h"

int serial_read_bit(int tty_fd) {
    int rts = TIOCM_RTS;
    const bool raised = ioctl(tty_fd, TIOCMBIS, &rts) == 0;
    const int raise_error = errno;
    int lines = 0;
    const bool sampled = ioctl(tty_fd, TIOCMGET, &lines) == 0;
    const int sample_error = errno;
    // Lowered even after a failure, so that RTS is not left high on a port that recovers.
    const bool lowered = ioctl(tty_fd, TIOCMBIC, &rts) == 0;
    if (!raised || !sampled || !lowered) {
        // The first call's error, for the lost port's reason.
        if (!raised)
            errno = raise_error;
        else if (!sampled)
            errno = sample_error;
        return PORT_LOST;
    }
    // Only the four inputs count: TIOCMGET also reports our own RTS and DTR.
    return (lines & (TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD)) != 0 ? 1 : 0;
}

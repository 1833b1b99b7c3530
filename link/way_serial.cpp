#include "link/way_serial.h"

#include <errno.h>
#include <sys/ioctl.h>

namespace {

// Only the four inputs count: TIOCMGET also reports our own RTS and DTR.
constexpr int INPUT_LINES = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD;

// The rest of a pulse whose raise or status read failed: RTS is lowered even so, so that it is
// not left high on a port that recovers, and errno is the first failed call's.
int failed_pulse(int tty_fd, bool raised) {
    const int error = errno;
    int rts = TIOCM_RTS;
    if (!raised) {
        int lines = 0;
        ioctl(tty_fd, TIOCMGET, &lines);
    }
    ioctl(tty_fd, TIOCMBIC, &rts);
    errno = error;
    return PORT_LOST;
}

}  // namespace

int serial_read_bit(int tty_fd) {
    int rts = TIOCM_RTS;
    int lines = 0;
    if (ioctl(tty_fd, TIOCMBIS, &rts) != 0) return failed_pulse(tty_fd, false);
    if (ioctl(tty_fd, TIOCMGET, &lines) != 0) return failed_pulse(tty_fd, true);
    if (ioctl(tty_fd, TIOCMBIC, &rts) != 0) return PORT_LOST;
    return (lines & INPUT_LINES) != 0 ? 1 : 0;
}

// The clock's own loop: the three calls and the bit, the errors looked at only once one has come.
PulseBits serial_read_bits(int tty_fd, int most) {
    int rts = TIOCM_RTS;
    int lines = 0;
    unsigned long long bits = 0;
    for (int left = most; left > 0; --left) {
        if (ioctl(tty_fd, TIOCMBIS, &rts) != 0) {
            return PulseBits{bits, most - left, failed_pulse(tty_fd, false)};
        }
        if (ioctl(tty_fd, TIOCMGET, &lines) != 0) {
            return PulseBits{bits, most - left, failed_pulse(tty_fd, true)};
        }
        if (ioctl(tty_fd, TIOCMBIC, &rts) != 0) return PulseBits{bits, most - left, PORT_LOST};
        // A sum, not a shift and an or: one instruction less a pulse.
        bits = bits + bits + ((lines & INPUT_LINES) != 0 ? 1U : 0U);
    }
    return PulseBits{bits, most, 0};
}

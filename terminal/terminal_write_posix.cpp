#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include "common/run_end.h"
#include "terminal/terminal_write.h"

ssize_t terminal_write(int fd, const iovec* pieces, int count) {
    if (run_end_signal() == 0) return writev(fd, pieces, count);
    pollfd out{fd, POLLOUT, 0};
    if (poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) {
        errno = EAGAIN;
        return -1;
    }
    // The flag belongs to the open file, which the shell shares: set for this write alone. Room
    // for a byte need not be room for all of them, so the poll alone is not enough.
    const int flags = fcntl(fd, F_GETFL);
    const bool set = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (set) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const ssize_t written = writev(fd, pieces, count);
    const int error = errno;
    if (set) fcntl(fd, F_SETFL, flags);
    errno = error;
    return written;
}

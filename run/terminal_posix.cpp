#include <errno.h>
#include <unistd.h>

#include "run/terminal.h"

bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void write_to_error(const char* bytes, int count) {
    while (count > 0) {
        const ssize_t written = write(STDERR_FILENO, bytes, static_cast<size_t>(count));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes += written;
        count -= static_cast<int>(written);
    }
}

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/run_end.h"
#include "run/terminal.h"

bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void write_to_error(const char* bytes, int count) {
    while (count > 0) {
        const ssize_t written = write(STDERR_FILENO, bytes, static_cast<size_t>(count));
        // Tried again after a signal, unless it is one that ends the run.
        if (written < 0 && errno == EINTR && run_end_signal() == 0) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes += written;
        count -= static_cast<int>(written);
    }
}

void print_to_output(const char* text) { std::fputs(text, stdout); }

void print_to_error(const char* text) { std::fputs(text, stderr); }

long long terminal_clock_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

const char* system_error_text(int error) { return std::strerror(error); }

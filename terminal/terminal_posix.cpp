#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/run_end.h"
#include "terminal/terminal.h"
#include "terminal/terminal_write.h"

namespace {

// Before main: once anything is opened, descriptor 1 may be that.
const bool output_closed_at_start = fcntl(STDOUT_FILENO, F_GETFD) == -1;

}  // namespace

bool standard_output_was_closed() { return output_closed_at_start; }

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void output_for_bytes() {}

bool is_broken_pipe(int system_error) {
    return system_error == EPIPE && !run_end_pipe_ignored_at_start();
}

void end_by_broken_pipe() { run_end_as_if_signalled(SIGPIPE); }

bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void write_to_error(const char* bytes, int count) {
    while (count > 0) {
        const iovec piece{const_cast<char*>(bytes), static_cast<size_t>(count)};
        const ssize_t written = terminal_write(STDERR_FILENO, &piece, 1);
        // Tried again after a signal, unless it is one that ends the run: then what is left
        // goes only where the terminal takes it at once.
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

void terminal_sleep_ms(int ms) {
    const timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);  // a signal ends it early: the caller looks
}

const char* system_error_text(int error) { return std::strerror(error); }

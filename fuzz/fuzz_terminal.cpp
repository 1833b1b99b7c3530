/*
 * Backs the terminal functions with two strings and a counted clock, so the results depend on no
 * real terminal, pipe or time.
 */
#include "fuzz/fuzz_terminal.h"

#include <cstring>

#include "terminal/terminal.h"

namespace {
std::string printed, on_error;
long long clock_ms = 0;
}  // namespace

// Clears the text only: clock_ms runs on from one reset to the next.
void fuzz_terminal::reset() {
    printed.clear();
    on_error.clear();
}
const std::string& fuzz_terminal::output() { return printed; }
const std::string& fuzz_terminal::error() { return on_error; }

bool error_is_terminal() { return false; }
void write_to_error(const char* bytes, int count) { on_error.append(bytes, count); }
void print_to_output(const char* text) { printed += text; }
void print_to_error(const char* text) { on_error += text; }
// Steps 10 ms before returning (10, then 20), so a loop polling for a deadline ends without
// sleeping.
long long terminal_clock_ms() { return clock_ms += 10; }
void terminal_sleep_ms(int ms) { clock_ms += ms; }
bool standard_output_was_closed() { return false; }
bool output_is_terminal() { return false; }
void output_for_bytes() {}
bool is_broken_pipe(int) { return false; }
void end_by_broken_pipe() {}
const char* system_error_text(int error) { return std::strerror(error); }

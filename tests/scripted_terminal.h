#pragma once

#include <string>
#include <vector>

// Standard error as a test sets it: a terminal or not, with every write kept (in a fixed buffer,
// so that keeping them allocates nothing).
namespace scripted_terminal {

// Standard output as -o - finds it (after reset: a pipe, open at the start).
void output_as(bool is_terminal, bool was_closed);
// Whether end_by_broken_pipe was called since the reset.
bool ended_by_broken_pipe();
// `ms_per_reading`: how far the clock moves each time it is read.
void reset(bool is_terminal, long long ms_per_reading = 1000);
int writes();
// How long the program has slept on the clock since the reset, and where the clock stands.
long long slept();
long long now_ms();
std::string written();

// What a terminal one line high would show after the writes: the text of the line at each
// carriage return that ends a non-blank one, the final line, and the cursor's column.
struct Screen {
    std::vector<std::string> lines_shown;
    std::string final_line;
    int cursor_column;
};
Screen replay(const std::string& bytes);

}  // namespace scripted_terminal

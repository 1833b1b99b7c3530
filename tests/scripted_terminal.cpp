/*
 * Stands in for the terminal and its clock: what the program writes to standard error through
 * write_to_error is kept in a buffer, and time moves only when it is read or slept through. A test
 * calls reset first, runs the code, then takes written() and hands it to replay, which works out
 * what a person would have seen on the line. The state is shared by the whole file, so one test's
 * settings last until the next reset.
 */
#include "tests/scripted_terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "terminal/terminal.h"

namespace {

bool terminal = false;
char kept[1 << 16];
std::size_t kept_bytes = 0;
int write_count = 0;
long long clock_ms = 0;
long long clock_step_ms = 0;
long long slept_ms = 0;
bool output_terminal = false;
bool output_closed = false;
bool broken_pipe_ended = false;

// The width a terminal gives a code point: two for the CJK, kana and full-width blocks.
int cells(unsigned code_point) {
    const bool wide = (code_point >= 0x1100 && code_point <= 0x115F) ||
                      (code_point >= 0x2E80 && code_point <= 0xA4CF) ||
                      (code_point >= 0xAC00 && code_point <= 0xD7A3) ||
                      (code_point >= 0xF900 && code_point <= 0xFAFF) ||
                      (code_point >= 0xFF00 && code_point <= 0xFF60) ||
                      (code_point >= 0xFFE0 && code_point <= 0xFFE6);
    return wide ? 2 : 1;
}

}  // namespace

bool error_is_terminal() { return terminal; }

bool standard_output_was_closed() { return output_closed; }
bool output_is_terminal() { return output_terminal; }
void output_for_bytes() {}
bool is_broken_pipe(int system_error) { return system_error == EPIPE; }
// The test goes on, as Windows does, to see what else was said.
void end_by_broken_pipe() { broken_pipe_ended = true; }

// Through the C streams, as on Linux, so that a test can capture them.
void print_to_output(const char* text) { std::fputs(text, stdout); }
void print_to_error(const char* text) { std::fputs(text, stderr); }

const char* system_error_text(int error) { return std::strerror(error); }

// Moves on before it answers: after reset(true, 5) the first reading is 5 and the second 10.
// now_ms looks at the clock without moving it.
long long terminal_clock_ms() { return clock_ms += clock_step_ms; }

// Returns at once; the time counts both on the clock and in slept().
void terminal_sleep_ms(int ms) {
    clock_ms += ms;
    slept_ms += ms;
}

void write_to_error(const char* bytes, int count) {
    // Checked before the copy, so a write that does not fit leaves the buffer and the count of
    // writes as they were.
    if (kept_bytes + static_cast<std::size_t>(count) > sizeof kept) {
        throw std::length_error("scripted terminal full");
    }
    std::memcpy(kept + kept_bytes, bytes, static_cast<std::size_t>(count));
    kept_bytes += static_cast<std::size_t>(count);
    ++write_count;
}

namespace scripted_terminal {

void reset(bool is_terminal, long long ms_per_reading) {
    terminal = is_terminal;
    clock_ms = 0;
    clock_step_ms = ms_per_reading;
    slept_ms = 0;
    kept_bytes = 0;
    write_count = 0;
    output_terminal = false;
    output_closed = false;
    broken_pipe_ended = false;
}

long long slept() { return slept_ms; }

long long now_ms() { return clock_ms; }

void output_as(bool is_terminal, bool was_closed) {
    output_terminal = is_terminal;
    output_closed = was_closed;
}

bool ended_by_broken_pipe() { return broken_pipe_ended; }

int writes() { return write_count; }
std::string written() { return std::string(kept, kept_bytes); }

// Plays the bytes onto one line of cells. A carriage return moves the cursor but wipes nothing, so
// what a shorter line fails to cover stays visible, as on a real terminal. lines_shown gains a
// line at a carriage return; text after the last one is found in final_line alone.
Screen replay(const std::string& bytes) {
    // One cell per column: the character that starts there, "" under the second half of a wide one.
    std::vector<std::string> line;
    std::size_t column = 0;
    Screen screen{};
    auto text = [&] {
        std::string out;
        for (const std::string& cell : line) out += cell;
        // Drops the blanks at the end. For a line of blanks alone, find_last_not_of gives npos,
        // and npos + 1 wraps to 0, which leaves an empty string.
        return out.substr(0, out.find_last_not_of(' ') + 1);
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead == '\r') {
            // A line shown again unchanged (the cursor moved back to its start) is one line.
            const std::string shown = text();
            if (!shown.empty() &&
                (screen.lines_shown.empty() || screen.lines_shown.back() != shown))
                screen.lines_shown.push_back(shown);
            column = 0;
            ++i;
            continue;
        }
        // Line feeds and escape sequences are refused too: the carriage return, handled above, is
        // the one control byte this screen knows.
        if (lead < 0x20 || lead == 0x7F) {
            throw std::invalid_argument("control byte written to the terminal");
        }
        // The lead byte tells the length, and the mask keeps its share of the code point. For E3
        // 81 82 the length is 3 and the mask 0x0F, which gives U+3042, two columns wide.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned code_point = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k) {
            code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        }
        const int width = cells(code_point);
        if (line.size() < column + width) line.resize(column + width, " ");
        line[column] = bytes.substr(i, length);
        // Left empty rather than blank, so that text() joins the character to its neighbour with
        // no false space while the cell still counts as a column.
        if (width == 2) line[column + 1] = "";
        column += width;
        i += length;
    }
    screen.final_line = text();
    screen.cursor_column = static_cast<int>(column);
    return screen;
}

}  // namespace scripted_terminal

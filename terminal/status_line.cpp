#include "terminal/status_line.h"

#include <cstdio>
#include <cstring>

#include "common/frame.h"
#include "common/run_end.h"
#include "terminal/terminal.h"
#include "texts/user_text.h"

namespace {

constexpr int LINE_BYTES = 256;
// A longer port name shows as "..." and its end, so that the line fits 80 columns with the way's
// name: 24 bytes at most, fewer where the rest of the line needs the room, never fewer than 12.
constexpr int LINE_COLUMNS = 80;
constexpr int MOST_PORT_BYTES = 24;
constexpr int LEAST_PORT_BYTES = 12;
constexpr int MOST_WAY_BYTES = 48;
constexpr const char* WAY_SEPARATOR = ", ";
constexpr const char* CUT_MARK = "...";
constexpr int BAR_CELLS = 20;
constexpr int PERCENT = 100;
// A few redraws a second at most: a fast port finishes a picture in about a second, and each
// redraw is a write to the terminal.
constexpr long long REDRAW_MS = 250;

struct Line {
    char text[LINE_BYTES];
    int length;
};

const Texts* line_texts = &ENGLISH_TEXTS;
const char* waiting_port = "";
bool kept = false;  // standard error is a terminal: the line is shown
long long frame_began_ms = 0;
bool shown = false;
int shown_columns = 0;
int shown_percent = -1;
long long drawn_ms = 0;
long picture_number = 0;  // in a series: the picture coming in, from 1
long picture_count = 0;   // and how many the run takes, 0 for no end
long long next_shown_s = -1;
// While the waiting line is up: since when, the second it shows, and the way it names (kept: the
// caller's text may not outlive the call).
bool waiting_shown = false;
long long waiting_since_ms = 0;
long long waiting_shown_s = -1;
char waiting_way[LINE_BYTES];
// The clock is looked at once in this many of the hunt's bits: often enough for the seconds
// through the slowest way (a few milliseconds a bit), seldom enough to cost a fast one nothing.
constexpr long TICK_CALLS = 128;
long tick_calls = 0;

void append(Line& line, const char* text, int count) {
    for (int i = 0; i < count && line.length < LINE_BYTES; ++i) {
        line.text[line.length++] = text[i];
    }
}

void append(Line& line, const char* text) {
    append(line, text, static_cast<int>(std::strlen(text)));
}

void append_char(Line& line, char c) { append(line, &c, 1); }

// The port's name is the user's own text: control characters in it would drive the terminal.
// Bytes are never fewer than the columns they take, in either encoding.
void append_port(Line& line, const char* port, int most_bytes) {
    const int length = static_cast<int>(std::strlen(port));
    int from = 0;
    if (length > most_bytes) {
        append(line, CUT_MARK);
        from = console_whole_suffix(port, length,
                                    most_bytes - static_cast<int>(std::strlen(CUT_MARK)));
    }
    line.length += console_shown(port + from, length - from, line.text + line.length,
                                 LINE_BYTES - line.length);
}

// The way's name comes in part from the system (a driver's or chip's name): shown as safely.
void append_way(Line& line, const char* way) {
    const int length = static_cast<int>(std::strlen(way));
    const int kept = console_whole_prefix(way, length, MOST_WAY_BYTES);
    line.length += console_shown(way, kept, line.text + line.length, LINE_BYTES - line.length);
}

void append_clock(Line& line, long long ms) {
    char text[16];
    append(line, text, clock_text(ms, text));
}

int columns(const char* text) {
#ifdef _WIN32
    return shift_jis_columns(text);
#else
    return utf8_columns(text);
#endif
}

// Carriage return, the line, spaces over whatever the previous line had beyond it, and a carriage
// return again: the cursor waits at the line's start, so that what a terminal echoes meanwhile
// (the "^C" of Ctrl+C) lands within the line, and never wraps it onto another.
void show(Line& line) {
    line.text[line.length < LINE_BYTES ? line.length : LINE_BYTES - 1] = '\0';
    const int width = columns(line.text);
    Line out{};
    append_char(out, '\r');
    append(out, line.text, line.length);
    for (int i = width; i < shown_columns; ++i) {
        append_char(out, ' ');
    }
    append_char(out, '\r');
    write_to_error(out.text, out.length);
    shown_columns = width > shown_columns ? width : shown_columns;
    shown = true;
}

// "Picture 2 of 5: ", in a series; nothing for a single picture.
void append_picture(Line& line) {
    if (picture_number <= 0) return;
    char number[24];
    append(line, line_texts->series_before);
    std::snprintf(number, sizeof number, "%ld", picture_number);
    append(line, number);
    if (picture_count > 0) {
        append(line, line_texts->series_between);
        std::snprintf(number, sizeof number, "%ld", picture_count);
        append(line, number);
        append(line, line_texts->series_of_end);
    } else {
        append(line, line_texts->series_alone_end);
    }
}

// Registered with the run's end while a line is shown.
void erase_line(void*) { status_line_end(); }

void end_text(Line& line) {
    line.text[line.length < LINE_BYTES ? line.length : LINE_BYTES - 1] = '\0';
}

// The port, in the room that `line` so far and `rest` leave it.
void append_port_within(Line& line, const Line& rest) {
    const int room = LINE_COLUMNS - columns(line.text) - columns(rest.text);
    append_port(line, waiting_port,
                room > MOST_PORT_BYTES    ? MOST_PORT_BYTES
                : room < LEAST_PORT_BYTES ? LEAST_PORT_BYTES
                                          : room);
}

// The line while the capture waits for the device: the port, the way and the time waited; once
// the device has been silent STATUS_HINT_MS, the time, the port and what to look at.
void show_waiting(long long now) {
    // Erased by the run's end should the flow not get to it; status_line_end takes it off again.
    run_end_unregister(erase_line, nullptr);
    run_end_register(erase_line, nullptr);
    shown_percent = -1;
    waiting_shown = true;
    const long long waited = now - waiting_since_ms;
    waiting_shown_s = waited / 1000;
    Line line{};
    Line rest{};
    if (waited >= STATUS_HINT_MS) {
        append(line, line_texts->waiting_hint_before);
        append_clock(line, waited);
        append(line, line_texts->waiting_hint_between);
        end_text(line);
        append(rest, line_texts->waiting_hint_after);
        end_text(rest);
    } else {
        append(rest, WAY_SEPARATOR);
        append_way(rest, waiting_way);
        append(rest, WAY_SEPARATOR);
        append_clock(rest, waited);
        end_text(rest);
        append_picture(line);
        append(line, line_texts->waiting);
        end_text(line);
    }
    append_port_within(line, rest);
    append(line, rest.text, rest.length);
    show(line);
}

void keep_way(const char* way) { std::snprintf(waiting_way, sizeof waiting_way, "%s", way); }

}  // namespace

int utf8_columns(const char* text) {
    int count = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
        if (*c < 0x80 || (*c >= 0xC0 && *c < 0xE0)) {
            count += 1;
        } else if (*c >= 0xE0) {
            count += 2;  // three and four bytes: the CJK characters, kana, full-width forms
        }
    }
    return count;
}

int shift_jis_columns(const char* text) {
    int count = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
        const bool lead = (*c >= 0x81 && *c <= 0x9F) || (*c >= 0xE0 && *c <= 0xFC);
        if (lead && c[1] != 0) {
            ++c;
            count += 2;
        } else {
            count += 1;
        }
    }
    return count;
}

int clock_text(long long ms, char (&text)[16]) {
    long long seconds = ms < 0 ? 0 : ms / 1000;
    const long long hours = seconds / 3600;
    const int minutes = static_cast<int>(seconds / 60 % 60);
    seconds %= 60;
    const int length =
        hours > 0 ? std::snprintf(text, sizeof text, "%lld:%02d:%02d", hours, minutes,
                                  static_cast<int>(seconds))
                  : std::snprintf(text, sizeof text, "%d:%02d", minutes, static_cast<int>(seconds));
    return length < 0 ? 0 : length < static_cast<int>(sizeof text) ? length : sizeof text - 1;
}

ProgressReport status_line_begin(const char* port, const char* way, const Texts& texts) {
    line_texts = &texts;
    shown = false;
    shown_columns = 0;
    waiting_port = port;
    kept = error_is_terminal();
    waiting_shown = false;
    if (!kept) {
        return nullptr;
    }
    keep_way(way);
    waiting_since_ms = terminal_clock_ms();
    show_waiting(waiting_since_ms);
    return status_line_progress;
}

void status_line_picture(long number, long count) {
    picture_number = number;
    picture_count = count;
}

void status_line_next(long long ms_left) {
    if (!kept) return;
    const long long seconds = (ms_left + 999) / 1000;
    if (shown && seconds == next_shown_s) return;
    next_shown_s = seconds;
    waiting_shown = false;
    run_end_unregister(erase_line, nullptr);
    run_end_register(erase_line, nullptr);
    Line line{};
    append_picture(line);
    append(line, line_texts->next_begins);
    append_clock(line, seconds * 1000);
    append(line, line_texts->waiting_end);
    show(line);
}

void status_line_way(const char* way) {
    if (!kept) return;
    keep_way(way);
    show_waiting(terminal_clock_ms());
}

void status_line_tick() {
    if (!waiting_shown || ++tick_calls % TICK_CALLS != 0) return;
    const long long now = terminal_clock_ms();
    if ((now - waiting_since_ms) / 1000 != waiting_shown_s) show_waiting(now);
}

void status_line_progress(int bytes_stored) {
    const int percent = static_cast<int>(static_cast<long>(bytes_stored) * PERCENT / FRAME_BYTES);
    if (percent == shown_percent) {
        return;
    }
    // The first report always shows, to replace the waiting line; it comes as the frame begins.
    const long long now = terminal_clock_ms();
    if (bytes_stored == 0) {
        frame_began_ms = now;
    }
    if (shown_percent >= 0 && now - drawn_ms < REDRAW_MS) {
        return;
    }
    drawn_ms = now;
    shown_percent = percent;
    waiting_shown = false;
    const int filled = static_cast<int>(static_cast<long>(bytes_stored) * BAR_CELLS / FRAME_BYTES);
    Line line{};
    append_picture(line);
    append(line, line_texts->receiving);
    append_char(line, '[');
    for (int i = 0; i < BAR_CELLS; ++i) {
        append_char(line, i < filled ? '#' : '-');
    }
    char number[] = "]   0%";  // right-aligned, so that the bar stays put
    int value = percent;
    for (int at = 4; at >= 2 && (value > 0 || at == 4); --at, value /= 10) {
        number[at] = static_cast<char>('0' + value % 10);
    }
    append(line, number);
    const long long elapsed = now - frame_began_ms;
    append(line, line_texts->elapsed);
    append_clock(line, elapsed);
    if (bytes_stored > 0) {
        append(line, line_texts->remaining);
        append_clock(line, elapsed * (FRAME_BYTES - bytes_stored) / bytes_stored);
    }
    show(line);
}

void status_line_end() {
    run_end_unregister(erase_line, nullptr);
    waiting_shown = false;
    if (!shown) {
        return;
    }
    Line out{};
    append_char(out, '\r');
    for (int i = 0; i < shown_columns; ++i) {
        append_char(out, ' ');
    }
    append_char(out, '\r');
    write_to_error(out.text, out.length);
    shown = false;
    shown_columns = 0;
    next_shown_s = -1;
}

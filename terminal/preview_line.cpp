/*
 * Composes the one line of text under the preview, measured in terminal columns rather than bytes.
 * compose_preview_line builds the end of the line first, then its start, and gives the way
 * whatever columns remain between them. Text is added through append_within, which cuts at whole
 * characters, so the line stays within PREVIEW_LINE_COLUMNS and its buffer.
 */
#include "terminal/preview_line.h"

#include <cstdio>
#include <cstring>

#include "terminal/status_line.h"
#include "texts/user_text.h"

namespace {

constexpr const char* SEPARATOR = " | ";
constexpr long MS_PER_SECOND = 1000;

// `length` counts bytes without the closing NUL; a zeroed Line is an empty string.
struct Line {
    char text[PREVIEW_LINE_BYTES];
    int length;
};

// Bytes of the character at the start of `text` (of `count`), and the columns it takes.
int character_bytes(const unsigned char* text, int count, int& columns) {
#ifdef _WIN32
    // In the double-byte encoding a lead byte and its trail byte make one character of two
    // columns. A lead byte with nothing after it counts as one byte and one column, so the reading
    // never passes `count`.
    const bool lead = (text[0] >= 0x81 && text[0] <= 0x9F) || (text[0] >= 0xE0 && text[0] <= 0xFC);
    columns = lead && count > 1 ? 2 : 1;
    return columns;
#else
    // The UTF-8 length comes from the first byte alone: 0xE3 means three bytes and two columns. A
    // character cut off by the end of the text gives only the bytes that are there.
    const int bytes = text[0] < 0x80 ? 1 : text[0] < 0xE0 ? 2 : text[0] < 0xF0 ? 3 : 4;
    columns = bytes >= 3 ? 2 : 1;  // the CJK characters, kana, full-width forms
    return bytes < count ? bytes : count;
#endif
}

// As much of `text` as fits in the columns left of PREVIEW_LINE_COLUMNS, and of `most`.
void append_within(Line& line, const char* text, int count, int most) {
    // Measured anew from the text at each call, so no column count has to be kept in step. A
    // character takes at most two bytes for each of its columns, so a line within the columns also
    // fits PREVIEW_LINE_BYTES with its NUL.
    const int left = PREVIEW_LINE_COLUMNS - console_columns(line.text, line.length);
    const int room = most < left ? most : left;
    const int kept = console_prefix_within(text, count, room < 0 ? 0 : room);
    std::memcpy(line.text + line.length, text, static_cast<std::size_t>(kept));
    line.length += kept;
    line.text[line.length] = '\0';
}

void append(Line& line, const char* text) {
    append_within(line, text, static_cast<int>(std::strlen(text)), PREVIEW_LINE_COLUMNS);
}

void append_number(Line& line, long value) {
    char number[24];
    std::snprintf(number, sizeof number, "%ld", value);
    append(line, number);
}

// `period_ms` must be above 0, as it is divided by; the caller leaves the pace out while it is 0.
void append_pace(Line& line, long period_ms, const Texts& texts) {
    char number[24];
    // For 3000 ms: (100000 + 1500) / 3000 = 33 hundredths, shown as "0.33". Adding half the
    // divisor rounds to the nearest, and %02ld keeps the zero in a value such as "1.05".
    if (period_ms < PREVIEW_PER_SECOND_BELOW_MS) {
        // Hundredths of a picture a second, rounded.
        const long hundredths = (100 * MS_PER_SECOND + period_ms / 2) / period_ms;
        std::snprintf(number, sizeof number, "%ld.%02ld", hundredths / 100, hundredths % 100);
        append(line, texts.preview_rate_before);
        append(line, number);
        append(line, texts.preview_rate_after);
        return;
    }
    char clock[16];
    clock_text(period_ms, clock);
    append(line, texts.preview_period_before);
    append(line, clock);
    append(line, texts.preview_period_after);
}

}  // namespace

int console_columns(const char* text, int count) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    int total = 0;
    for (int at = 0; at < count;) {
        int columns = 0;
        at += character_bytes(bytes + at, count - at, columns);
        total += columns;
    }
    return total;
}

// Stops at the first character that does not fit, even if a narrower one follows: of two
// full-width characters in 3 columns one is kept, and a column stays free.
int console_prefix_within(const char* text, int count, int columns) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    int at = 0;
    int used = 0;
    while (at < count) {
        int wide = 0;
        const int length = character_bytes(bytes + at, count - at, wide);
        if (used + wide > columns) break;
        used += wide;
        at += length;
    }
    return at;
}

int compose_preview_line(const PreviewLineState& state, const Texts& texts,
                         char (&line)[PREVIEW_LINE_BYTES]) {
    // All but the way, to learn how much room the way has.
    Line rest{};
    // Each part of `rest` brings its own separator in front, so a part left out leaves no stray
    // one behind.
    if (state.period_ms > 0) {
        append(rest, SEPARATOR);
        append_pace(rest, state.period_ms, texts);
    }
    if (state.saves > 0) {
        append(rest, SEPARATOR);
        append(rest, texts.preview_saves_before);
        append_number(rest, state.saves);
        append(rest, texts.preview_saves_after);
    }
    append(rest, SEPARATOR);
    append(rest, texts.preview_keys);

    Line out{};
    if (state.phase == PreviewPhase::WAITING) {
        append(out, texts.preview_waiting);
    } else if (state.phase == PreviewPhase::PAUSED) {
        // As the series says it: "Picture 3: begins in 0:01", the seconds rounded up.
        char clock[16];
        // 2300 ms becomes 3299 / 1000 * 1000 = 3000, so the clock reaches zero only when no time
        // is left.
        clock_text((state.next_ms + 999) / 1000 * 1000, clock);
        append(out, texts.series_before);
        append_number(out, state.picture);
        append(out, texts.series_alone_end);
        append(out, texts.next_begins);
        append(out, clock);
    } else {
        append(out, texts.preview_receiving_before);
        append_number(out, state.picture);
        append(out, texts.preview_receiving_between);
        append_number(out, state.percent);
        append(out, "%");
    }
    // The way's name is in part the system's: shown safely, in the room the rest leaves it.
    char way[PREVIEW_LINE_BYTES];
    const int way_length = console_shown(state.way, static_cast<int>(std::strlen(state.way)), way,
                                         static_cast<int>(sizeof way) - 1);
    const int separator = static_cast<int>(std::strlen(SEPARATOR));
    // The columns left once the start, the rest and the way's own separator are counted. At 0 or
    // below, the way goes together with its separator; otherwise it is cut to `room`, so that the
    // rest still fits whole.
    const int room = PREVIEW_LINE_COLUMNS - console_columns(out.text, out.length) - separator -
                     console_columns(rest.text, rest.length);
    if (room > 0 && way_length > 0) {
        append(out, SEPARATOR);
        append_within(out, way, way_length, room);
    }
    append_within(out, rest.text, rest.length, PREVIEW_LINE_COLUMNS);
    // One byte more than the length, to take the NUL along; both buffers have the same size.
    std::memcpy(line, out.text, static_cast<std::size_t>(out.length) + 1);
    return out.length;
}

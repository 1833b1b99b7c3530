/*
 * Turns the result of the terminal check into one line of the user's language, appended to a
 * message the caller owns.
 */
#include "terminal/preview_refusal.h"

#include <cstdio>

namespace {

constexpr const char* LINE_START = "capture: ";

void append_size(Message& line, int columns, int rows) {
    // Enough for any two ints: 11 characters each, 3 between them and the NUL make 26.
    char size[32];
    std::snprintf(size, sizeof size, "%d x %d", columns, rows);
    append(line, size);
}

}  // namespace

void append_preview_refusal(Message& line, const Texts& texts, const PreviewCheck& check) {
    // Returns before the line's start is written, so that without a refusal the message stays as
    // it was.
    if (check.refusal == PreviewRefusal::NONE) {
        return;
    }
    append(line, LINE_START);
    switch (check.refusal) {
        case PreviewRefusal::NOT_A_TERMINAL:
            append(line, texts.preview_not_a_terminal);
            break;
        case PreviewRefusal::NO_VIRTUAL_TERMINAL:
            append(line, texts.preview_no_virtual_terminal);
            break;
        case PreviewRefusal::TOO_SMALL:
        // NONE has already returned above; it is listed so that the switch names each value.
        case PreviewRefusal::NONE:
            append(line, texts.preview_too_small_before);
            append_size(line, TERMINAL_COLUMNS_NEEDED, TERMINAL_ROWS_NEEDED);
            append(line, texts.preview_too_small_between);
            append_size(line, check.columns, check.rows);
            append(line, texts.preview_too_small_after);
            break;
    }
    append(line, texts.line_end);
}

#pragma once

#include "terminal/preview_terminal.h"
#include "texts/texts.h"

// The line under the preview's picture, in the status line's place: what is coming in, the way,
// the pace, the pictures saved and the keys, in the messages' encoding.

// PAUSED: between the pictures of a paced preview, until the next one's time.
enum class PreviewPhase { WAITING, RECEIVING, PAUSED };

struct PreviewLineState {
    PreviewPhase phase;
    long picture;           // RECEIVING: the number of the picture coming in, from 1
    int percent;            // RECEIVING: how much of it is in
    long period_ms;         // the time a picture has taken of late; 0 while not known
    long saves;             // pictures saved so far
    const char* way;        // as the status line names it: the system's text in part
    long long next_ms = 0;  // PAUSED: the time left until `picture` begins
};

// One column short of the cells above, so that the cursor never wraps past the last one.
constexpr int PREVIEW_LINE_COLUMNS = TERMINAL_COLUMNS_NEEDED - 1;
constexpr int PREVIEW_LINE_BYTES = 4 * PREVIEW_LINE_COLUMNS + 1;

// A pace of less than this a picture shows as pictures a second, else as the time one takes.
constexpr long PREVIEW_PER_SECOND_BELOW_MS = 10000;

// The line into `line`, NUL-ended, cut to PREVIEW_LINE_COLUMNS: the way gives up its room first,
// so that the keys stay in view. Returns its length in bytes.
int compose_preview_line(const PreviewLineState& state, const Texts& texts,
                         char (&line)[PREVIEW_LINE_BYTES]);

// Columns of the first `count` bytes of `text` as a terminal shows them (two for a full-width
// character, in the console's encoding), and the bytes of its longest whole-character prefix
// within `columns`.
int console_columns(const char* text, int count);
int console_prefix_within(const char* text, int count, int columns);

#pragma once

#include "common/frame.h"
#include "picture/colour.h"

// The picture as a terminal draws it: 96 x 36 character cells, each the upper half block
// (U+2580, in UTF-8) with the upper of its two pixels as the foreground colour and the lower as
// the background, the pixels convert_pixel gives.

constexpr int PREVIEW_COLUMNS = FRAME_WIDTH;
constexpr int PREVIEW_ROWS = FRAME_HEIGHT / 2;
static_assert(FRAME_HEIGHT % 2 == 0, "two picture rows a cell");

enum class PreviewColours {
    TRUE_COLOUR,  // ESC[38;2;R;G;Bm and ESC[48;2;R;G;Bm
    PALETTE_256,  // ESC[38;5;Nm and ESC[48;5;Nm, N the nearest of xterm's cube and grey ramp
};

// The most a screen takes: each row's cursor move (ESC[NN;1H), each cell's colours at their
// longest (ESC[38;2;255;255;255;48;2;255;255;255m) and its block, and the closing ESC[0m.
constexpr int PREVIEW_MOVE_MOST_BYTES = 10;
constexpr int PREVIEW_CELL_MOST_BYTES = 36 + 3;
constexpr int PREVIEW_SCREEN_BYTES =
    PREVIEW_ROWS * (PREVIEW_MOVE_MOST_BYTES + PREVIEW_COLUMNS * PREVIEW_CELL_MOST_BYTES) + 4;

// Writes the sequences that draw the frame with its top left cell at terminal line `first_line`
// (from 1 to 9999), column 1, and returns how many bytes they take. A colour is sent only where it
// differs from the cell drawn before (the first cell sends both); the attributes are reset at
// the end, so that what is written after it has the terminal's own colours.
int render_preview(const FrameBuffer& frame, PreviewColours colours, int first_line,
                   char (&screen)[PREVIEW_SCREEN_BYTES]);

// The entry of the 256-colour palette nearest the colour, among xterm's 6 x 6 x 6 cube (16 to
// 231, levels 0, 95, 135, 175, 215, 255) and its grey ramp (232 to 255, 8 to 238 in steps of
// 10): the least squared distance, (dr² + dg² + db²), over red, green and blue as they are; of
// equals, the lowest index. The first 16 are left out: each terminal has its own.
int nearest_palette_colour(Bgr colour);

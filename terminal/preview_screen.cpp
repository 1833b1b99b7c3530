/*
 * Turns a frame into the bytes that draw it on a terminal, two picture rows to a line of cells.
 * render_preview walks the cells and compares each one's two colours, as keys from colour_key,
 * with those last sent, writing only the changes. In palette mode the key is the entry
 * nearest_palette_colour finds. The bytes go through a Writer, which does not check for the
 * buffer's end: the size set by PREVIEW_SCREEN_BYTES must cover the longest output.
 */
#include "terminal/preview_screen.h"

namespace {

constexpr int CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};
constexpr int CUBE_FIRST = 16;
constexpr int GREY_FIRST = 232;
constexpr int GREY_STEPS = 24;
constexpr int GREY_START = 8;
constexpr int GREY_STEP = 10;
// U+2580 UPPER HALF BLOCK.
constexpr char UPPER_HALF_BLOCK[] = "\xE2\x96\x80";

// The nearest cube level to a value: on a tie the lower.
int nearest_level(int value) {
    // The strict comparison below keeps the earlier level on a tie: 115 is 20 away from both 95
    // and 135 and gives 95.
    int best = 0;
    for (int i = 1; i < 6; ++i) {
        const int d = CUBE_LEVELS[i] - value;
        const int b = CUBE_LEVELS[best] - value;
        if (d * d < b * b) best = i;
    }
    return best;
}

int squared(int value) { return value * value; }

struct Writer {
    char* at;
};

void put(Writer& w, const char* text) {
    while (*text != '\0') *w.at++ = *text++;
}

// For values from 0 up. The digits come out last first and are written back in reverse; the do
// loop makes 0 give one digit.
void put_decimal(Writer& w, int value) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *w.at++ = digits[--count];
}

// A colour as the sequence's parameters: "2;R;G;B" or "5;N", N its key.
void put_colour(Writer& w, PreviewColours colours, Bgr c, int key) {
    if (colours == PreviewColours::TRUE_COLOUR) {
        put(w, "2;");
        put_decimal(w, c.red);
        put(w, ";");
        put_decimal(w, c.green);
        put(w, ";");
        put_decimal(w, c.blue);
    } else {
        put(w, "5;");
        put_decimal(w, key);
    }
}

// What a cell's colour is compared by: the colour itself, or its palette entry (two colours may
// share one).
int colour_key(PreviewColours colours, Bgr c) {
    // Red, green and blue are packed into one number, so equal keys mean equal colours: 255, 128,
    // 0 gives 0xFF8000. Neither kind of key is ever negative.
    return colours == PreviewColours::TRUE_COLOUR ? (c.red << 16) | (c.green << 8) | c.blue
                                                  : nearest_palette_colour(c);
}

}  // namespace

// The squared distance is a sum over the channels, so the nearest level of each gives the nearest
// cube entry, and only that one has to compete with the greys.
int nearest_palette_colour(Bgr colour) {
    const int r = nearest_level(colour.red);
    const int g = nearest_level(colour.green);
    const int b = nearest_level(colour.blue);
    const int cube_distance = squared(CUBE_LEVELS[r] - colour.red) +
                              squared(CUBE_LEVELS[g] - colour.green) +
                              squared(CUBE_LEVELS[b] - colour.blue);
    // Levels 1, 2 and 3 give 16 + 36 + 12 + 3 = 67.
    int best = CUBE_FIRST + 36 * r + 6 * g + b;
    int best_distance = cube_distance;
    for (int i = 0; i < GREY_STEPS; ++i) {
        const int level = GREY_START + GREY_STEP * i;
        const int distance = squared(level - colour.red) + squared(level - colour.green) +
                             squared(level - colour.blue);
        // Strict, so on a tie the cube entry, whose index is lower, stays. For 128, 128, 128 the
        // cube's best is 135 on each channel, a distance of 147; grey step 12 is exactly 128 and
        // wins with entry 244.
        if (distance < best_distance) {
            best = GREY_FIRST + i;
            best_distance = distance;
        }
    }
    return best;
}

int render_preview(const FrameBuffer& frame, PreviewColours colours, int first_line,
                   char (&screen)[PREVIEW_SCREEN_BYTES]) {
    Writer w{screen};
    // No key is -1, so the first cell sends both colours. The two are not reset at a new row, as
    // moving the cursor leaves the colours in force.
    int last_foreground = -1;
    int last_background = -1;
    for (int row = 0; row < PREVIEW_ROWS; ++row) {
        put(w, "\x1b[");
        put_decimal(w, first_line + row);
        put(w, ";1H");
        for (int column = 0; column < PREVIEW_COLUMNS; ++column) {
            const Bgr upper = convert_pixel(frame, 2 * row, column);
            const Bgr lower = convert_pixel(frame, 2 * row + 1, column);
            const int foreground = colour_key(colours, upper);
            const int background = colour_key(colours, lower);
            const bool new_foreground = foreground != last_foreground;
            const bool new_background = background != last_background;
            // When both colours change they share one sequence, joined by ";". When neither does,
            // the cell costs just the 3 bytes of its block.
            if (new_foreground || new_background) {
                put(w, "\x1b[");
                if (new_foreground) {
                    put(w, "38;");
                    put_colour(w, colours, upper, foreground);
                }
                if (new_foreground && new_background) put(w, ";");
                if (new_background) {
                    put(w, "48;");
                    put_colour(w, colours, lower, background);
                }
                put(w, "m");
            }
            put(w, UPPER_HALF_BLOCK);
            last_foreground = foreground;
            last_background = background;
        }
    }
    put(w, "\x1b[0m");
    // No NUL is written, so the returned length is the only mark of where the output ends.
    return static_cast<int>(w.at - screen);
}

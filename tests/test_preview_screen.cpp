/*
 * Renders frames to terminal bytes, plays those bytes through a small terminal model and compares
 * the resulting cells with pixels worked out independently. The expected pixels come from the
 * oracle's bitmap, and for 256 colours from a search through the palette. Other tests look at the
 * byte string itself, to see that unchanged colours are not sent again and that a frame full of
 * changes still fits the buffer. The model accepts just the sequences the renderer is expected to
 * use, so a new kind of sequence must be taught to it first.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "terminal/preview_screen.h"
#include "tests/oracle/colour_oracle.h"

namespace {

// A colour as a cell has it: the three components, or a palette index in the first.
struct Colour {
    int kind = 0;  // 2: true colour, 5: palette, 0: none set
    // Components a kind does not use stay at -1 in both the decoded and the expected colour, so
    // the comparison can take in all four fields.
    int a = -1, b = -1, c = -1;
    bool operator==(const Colour& o) const {
        return kind == o.kind && a == o.a && b == o.b && c == o.c;
    }
};

// In an upper half block the foreground paints the upper pixel and the background the lower. The
// glyph count shows a cell drawn twice or never, which the colours alone would not.
struct Cell {
    Colour foreground, background;
    int glyphs = 0;
};

// What a terminal makes of the bytes: cursor moves, colours, reset, and the upper half block;
// anything else fails the test.
struct Screen {
    std::vector<std::vector<Cell>> cells;
    // Set by a reset and cleared by the next block, so it is true at the end only if no block
    // follows the last reset.
    bool reset_at_end = false;
    // Counts whole sequences, not colours: one that sets foreground and background together adds
    // one, and so does the reset.
    int colour_sequences = 0;
};

// Colours live outside the cells and carry over from block to block and across cursor moves, as on
// a terminal. The line starts at -1, so a block sent before any cursor move is reported as a
// failure.
Screen decode(const std::string& bytes, int lines) {
    Screen screen;
    screen.cells.assign(lines, std::vector<Cell>(PREVIEW_COLUMNS));
    int line = -1, column = 0;
    Colour foreground, background;
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes.compare(i, 3, "\xE2\x96\x80") == 0) {
            EXPECT_TRUE(line >= 0 && line < lines && column < PREVIEW_COLUMNS) << "at " << i;
            // EXPECT records a failure and carries on, and ASSERT cannot be used in a function
            // that returns a value; without this return the next line would index outside the
            // cells.
            if (!(line >= 0 && line < lines && column < PREVIEW_COLUMNS)) return screen;
            Cell& cell = screen.cells[line][column++];
            cell.foreground = foreground;
            cell.background = background;
            ++cell.glyphs;
            i += 3;
            screen.reset_at_end = false;
            continue;
        }
        EXPECT_EQ(bytes.compare(i, 2, "\x1b["), 0) << "a byte no sequence explains at " << i;
        if (bytes.compare(i, 2, "\x1b[") != 0) return screen;
        std::size_t end = i + 2;
        while (end < bytes.size() && (std::isdigit(bytes[end]) || bytes[end] == ';')) ++end;
        std::vector<int> numbers;
        std::string text = bytes.substr(i + 2, end - i - 2);
        // The condition is <= so that empty text still gives one parameter, 0: a bare "\x1b[m"
        // then reads as a reset. "38;5;110" gives 38, 5 and 110, and the step past the end stops
        // the loop.
        for (std::size_t at = 0; at <= text.size();) {
            std::size_t next = text.find(';', at);
            if (next == std::string::npos) next = text.size();
            numbers.push_back(next > at ? std::stoi(text.substr(at, next - at)) : 0);
            at = next + 1;
        }
        // If the bytes end in the middle of a sequence, end equals the size and this reads the
        // string's closing NUL, which falls through to the unknown-sequence failure.
        const char final = bytes[end];
        if (final == 'H') {
            EXPECT_EQ(numbers.size(), 2u);
            // The terminal counts lines and columns from 1, the cells from 0.
            line = numbers[0] - 1;
            column = numbers[1] - 1;
        } else if (final == 'm') {
            // One sequence may hold several settings, so each takes its own length: 1 number for a
            // reset, 5 for a true colour (38;2;r;g;b) and 3 for a palette colour (38;5;n).
            for (std::size_t n = 0; n < numbers.size();) {
                if (numbers[n] == 0) {
                    foreground = background = Colour{};
                    screen.reset_at_end = true;
                    ++n;
                    continue;
                }
                EXPECT_TRUE(numbers[n] == 38 || numbers[n] == 48) << text;
                Colour& target = numbers[n] == 38 ? foreground : background;
                // at() throws when a sequence is cut short of its numbers, which fails the test
                // instead of reading past the vector.
                const int kind = numbers.at(n + 1);
                if (kind == 2) {
                    target = Colour{2, numbers.at(n + 2), numbers.at(n + 3), numbers.at(n + 4)};
                    n += 5;
                } else {
                    EXPECT_EQ(kind, 5) << text;
                    target = Colour{5, numbers.at(n + 2), -1, -1};
                    n += 3;
                }
            }
            ++screen.colour_sequences;
        } else {
            ADD_FAILURE() << "unknown sequence ending in " << final;
            return screen;
        }
        i = end + 1;
    }
    return screen;
}

std::string rendered(const FrameBuffer& frame, PreviewColours colours, int first_line = 1) {
    // The static buffer is overwritten by the next call, so the result is handed back as a copy.
    static char screen[PREVIEW_SCREEN_BYTES];
    const int bytes = render_preview(frame, colours, first_line, screen);
    EXPECT_GT(bytes, 0);
    EXPECT_LE(bytes, PREVIEW_SCREEN_BYTES);
    return std::string(screen, static_cast<std::size_t>(bytes));
}

FrameBuffer random_frame(unsigned seed) {
    // The standard fixes this generator's output for a given seed, so a failure comes back with
    // the same frame on every run.
    std::mt19937 generator(seed);
    FrameBuffer frame;
    for (auto& byte : frame.bytes) byte = static_cast<unsigned char>(generator());
    return frame;
}

FrameBuffer edge_frame() {
    const unsigned char groups[][4] = {{128, 0, 128, 255},   {255, 255, 255, 0}, {0, 0, 0, 100},
                                       {128, 128, 128, 128}, {100, 200, 180, 0}, {235, 0, 67, 0},
                                       {53, 0, 153, 255},    {0, 255, 255, 0}};
    FrameBuffer frame;
    // The eight groups repeat every 32 bytes: byte 37 is in group 37 / 4 = 9, which wraps to 1, at
    // place 37 % 4 = 1, and so is 255.
    for (int i = 0; i < FRAME_BYTES; ++i) frame.bytes[i] = groups[(i / 4) % 8][i % 4];
    return frame;
}

// The oracle's pixel (row, column from the top) as R, G, B.
std::array<int, 3> oracle_pixel(const std::vector<unsigned char>& bitmap, int row, int column) {
    // A bitmap has 54 bytes of headers, then its rows from the bottom up with blue first; hence
    // the flipped row here and the reversed order below. Rows are taken as unpadded, which holds
    // while three times the width is a multiple of four.
    const std::size_t at =
        54 + (static_cast<std::size_t>(FRAME_HEIGHT - 1 - row) * FRAME_WIDTH + column) * 3;
    return {bitmap[at + 2], bitmap[at + 1], bitmap[at]};
}

// xterm's 256 colours from 16 on, as xterm's own palette makes them; the nearest found by trying
// every one.
std::array<int, 3> palette_entry(int index) {
    // The last 24 entries are greys from 8 to 238 in steps of 10.
    if (index >= 232) {
        const int grey = 8 + 10 * (index - 232);
        return {grey, grey, grey};
    }
    // The rest is a cube of six levels a component: 0, 95, 135, 175, 215 and 255. Index 110 gives
    // n = 94, so steps 2, 3 and 4, and the colour 135, 175, 215.
    const int n = index - 16;
    const auto level = [](int step) { return step == 0 ? 0 : 55 + 40 * step; };
    return {level(n / 36), level(n / 6 % 6), level(n % 6)};
}

int nearest_by_trying_all(const std::array<int, 3>& rgb) {
    int best = -1;
    long best_distance = 0;
    // Starts at 16 because the first sixteen colours are commonly changed by a terminal's
    // settings.
    for (int index = 16; index < 256; ++index) {
        const std::array<int, 3> p = palette_entry(index);
        long distance = 0;
        for (int k = 0; k < 3; ++k) distance += (p[k] - rgb[k]) * (p[k] - rgb[k]);
        // The strict comparison keeps the lowest index on a tie: grey 4 lies as far from black,
        // 16, as from grey 8, 232, and gives 16. The unit has to settle ties the same way.
        if (best < 0 || distance < best_distance) {
            best = index;
            best_distance = distance;
        }
    }
    return best;
}

void expect_cells_are_the_oracles(const FrameBuffer& frame, PreviewColours colours) {
    const std::vector<unsigned char> bitmap = oracle_bitmap(frame.bytes);
    const Screen screen = decode(rendered(frame, colours, 3), 3 + PREVIEW_ROWS);
    EXPECT_TRUE(screen.reset_at_end);
    for (int line = 0; line < 3 + PREVIEW_ROWS; ++line) {
        for (int column = 0; column < PREVIEW_COLUMNS; ++column) {
            const Cell& cell = screen.cells[line][column];
            if (line < 2) {
                ASSERT_EQ(cell.glyphs, 0) << "above the first line asked for";
                continue;
            }
            if (line == 2 + PREVIEW_ROWS) {
                ASSERT_EQ(cell.glyphs, 0) << "below the picture";
                continue;
            }
            ASSERT_EQ(cell.glyphs, 1) << line << ", " << column;
            const int row = 2 * (line - 2);
            const auto upper = oracle_pixel(bitmap, row, column);
            const auto lower = oracle_pixel(bitmap, row + 1, column);
            Colour want_upper{2, upper[0], upper[1], upper[2]};
            Colour want_lower{2, lower[0], lower[1], lower[2]};
            if (colours == PreviewColours::PALETTE_256) {
                want_upper = Colour{5, nearest_by_trying_all(upper), -1, -1};
                want_lower = Colour{5, nearest_by_trying_all(lower), -1, -1};
            }
            ASSERT_TRUE(cell.foreground == want_upper) << "cell " << line << ", " << column;
            ASSERT_TRUE(cell.background == want_lower) << "cell " << line << ", " << column;
        }
    }
}

TEST(PreviewScreen, EachCellHasTheOraclesUpperAndLowerPixels) {
    for (const auto colours : {PreviewColours::TRUE_COLOUR, PreviewColours::PALETTE_256}) {
        SCOPED_TRACE(colours == PreviewColours::TRUE_COLOUR ? "24-bit" : "256 colours");
        expect_cells_are_the_oracles(random_frame(41), colours);
        expect_cells_are_the_oracles(edge_frame(), colours);
    }
}

TEST(PreviewScreen, NearestPaletteColourIsTheNearestOfAll) {
    // Every colour that lies on a grid through the levels and the midpoints between them.
    std::vector<int> values;
    for (int v = 0; v < 256; v += 3) values.push_back(v);
    for (int v : {47, 48, 115, 155, 195, 235, 13, 3, 4, 243, 244, 245}) values.push_back(v);
    for (int r : values) {
        for (int g : values) {
            for (int b : values) {
                // Bgr takes blue first, while the search takes red first.
                const Bgr colour{static_cast<unsigned char>(b), static_cast<unsigned char>(g),
                                 static_cast<unsigned char>(r)};
                ASSERT_EQ(nearest_palette_colour(colour), nearest_by_trying_all({r, g, b}))
                    << r << ", " << g << ", " << b;
            }
        }
    }
}

TEST(PreviewScreen, AColourIsSentOnlyWhereItChanges) {
    FrameBuffer grey;
    for (int i = 0; i < FRAME_BYTES; ++i) grey.bytes[i] = i % 2 ? 100 : 128;
    for (const auto colours : {PreviewColours::TRUE_COLOUR, PreviewColours::PALETTE_256}) {
        const std::string bytes = rendered(grey, colours);
        const Screen screen = decode(bytes, PREVIEW_ROWS);
        EXPECT_EQ(screen.colour_sequences, 2) << "the first cell's, and the reset";
        // Only the moves, the blocks, one colour sequence and the reset.
        std::size_t moves = 0;
        for (int line = 1; line <= PREVIEW_ROWS; ++line) {
            moves += ("\x1b[" + std::to_string(line) + ";1H").size();
        }
        const std::size_t first_move = std::string("\x1b[1;1H").size();
        // Length of the first colour sequence, from the end of the first move up to and including
        // its 'm'.
        const std::size_t colour = bytes.find('m', first_move) + 1 - first_move;
        // A block is three bytes, and the closing reset, "\x1b[0m", is the final 4.
        EXPECT_EQ(bytes.size(), moves + PREVIEW_ROWS * PREVIEW_COLUMNS * 3 + colour + 4);
    }
    // A cell whose upper pixel alone changes sends only a foreground.
    FrameBuffer bar = grey;
    for (int i = 1; i < ROW_BYTES; i += 2) bar.bytes[i] = 200;  // the top picture row
    const std::string bytes = rendered(bar, PreviewColours::TRUE_COLOUR);
    const std::size_t second_line = bytes.find("\x1b[2;1H");
    ASSERT_NE(second_line, std::string::npos);
    // Skips the six bytes of the move. Thirty bytes are enough to reach a background setting if
    // one were joined to the foreground's.
    const std::string after = bytes.substr(second_line + 6, 30);
    EXPECT_EQ(after.rfind("\x1b[38;2;", 0), 0u) << "the foreground back to grey alone";
    EXPECT_EQ(after.find("48;"), std::string::npos);
}

TEST(PreviewScreen, WorstCaseFitsTheBuffer) {
    // Every cell changes both colours from the one before, far down the terminal.
    FrameBuffer changing;
    for (int i = 0; i < FRAME_BYTES; ++i) {
        const int pixel = i / 2, row = pixel / FRAME_WIDTH, column = pixel % FRAME_WIDTH;
        // Odd bytes alternate between 120 and 235 like a chessboard, so a pixel differs from its
        // neighbours beside, above and below.
        changing.bytes[i] = i % 2 ? static_cast<unsigned char>(((row + column) % 2) ? 235 : 120)
                                  : static_cast<unsigned char>(128 + ((column % 2) ? 60 : -60));
    }
    for (const auto colours : {PreviewColours::TRUE_COLOUR, PreviewColours::PALETTE_256}) {
        // A first line of 9964 makes the cursor moves long as well, with four-digit line numbers;
        // rendered() checks the size.
        const std::string bytes = rendered(changing, colours, 9964);
        const Screen decoded = decode(bytes, 9964 + PREVIEW_ROWS);
        // At least one sequence a cell proves that the frame really forces a change everywhere;
        // otherwise fitting the buffer would show little.
        EXPECT_GE(decoded.colour_sequences, PREVIEW_ROWS * PREVIEW_COLUMNS);
    }
}

}  // namespace

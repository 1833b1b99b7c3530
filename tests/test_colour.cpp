/*
 * Checks convert_pixel in two ways: its arithmetic against worked colours, and its addressing of
 * samples within a frame. The frame is packed in groups of four bytes, U, Y0, V, Y1, and a group
 * serves two neighbouring columns. The first test makes all groups alike so that position cannot
 * matter; the second changes one group in a black frame and scans every pixel for effects outside
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/frame.h"
#include "picture/colour.h"

namespace {

struct Worked {
    int y, u, v;
    int blue, green, red;
};

// Fills every group with the same samples.
void fill(FrameBuffer& frame, int u, int y0, int v, int y1) {
    for (int i = 0; i < FRAME_BYTES; i += 4) {
        frame.bytes[i] = static_cast<unsigned char>(u);
        frame.bytes[i + 1] = static_cast<unsigned char>(y0);
        frame.bytes[i + 2] = static_cast<unsigned char>(v);
        frame.bytes[i + 3] = static_cast<unsigned char>(y1);
    }
}

TEST(ConvertPixel, GivesTheWorkedValues) {
    const Worked table[] = {
        {0, 128, 128, 0, 0, 0},         {255, 128, 128, 255, 249, 255},
        {255, 255, 255, 255, 158, 255}, {0, 0, 0, 0, 92, 0},
        {100, 128, 128, 100, 98, 100},  {128, 128, 128, 128, 125, 128},
        {200, 100, 180, 172, 173, 252}, {0, 235, 67, 107, 12, 0},
        {0, 53, 153, 0, 0, 25},
    };
    FrameBuffer frame;
    for (const Worked& w : table) {
        fill(frame, w.u, w.y, w.v, w.y);
        // Columns 0 and 1 use Y0 and Y1 of the row's first group, 94 and 95 those of its last, so
        // both luma places and both row ends are tried.
        for (int column : {0, 1, 94, 95}) {
            const Bgr pixel = convert_pixel(frame, 37, column);
            EXPECT_EQ(pixel.blue, w.blue) << w.y << " " << w.u << " " << w.v;
            EXPECT_EQ(pixel.green, w.green) << w.y << " " << w.u << " " << w.v;
            EXPECT_EQ(pixel.red, w.red) << w.y << " " << w.u << " " << w.v;
        }
    }
}

TEST(ConvertPixel, EachLumaByteBelongsToOnePixelAndBothShareTheirGroupsChroma) {
    FrameBuffer frame;
    fill(frame, 128, 0, 128, 0);
    const int row = 5;
    const int group = 7;
    // A row takes 192 bytes, so this is 5 * 192 + 4 * 7 = 988, the U byte of the group behind
    // columns 14 and 15.
    const int at = row * 192 + 4 * group;
    frame.bytes[at + 1] = 200;  // Y0: column 14
    frame.bytes[at + 3] = 100;  // Y1: column 15
    frame.bytes[at + 2] = 180;  // V of both
    for (int r = 0; r < FRAME_HEIGHT; ++r) {
        for (int c = 0; c < FRAME_WIDTH; ++c) {
            const Bgr pixel = convert_pixel(frame, r, c);
            const bool changed = pixel.blue != 0 || pixel.green != 0 || pixel.red != 0;
            EXPECT_EQ(changed, r == row && (c == 14 || c == 15)) << r << "," << c;
        }
    }
    EXPECT_EQ(convert_pixel(frame, row, 14).red, 252);  // 52 + 200
    EXPECT_EQ(convert_pixel(frame, row, 15).red, 152);  // 52 + 100
    EXPECT_EQ(convert_pixel(frame, row, 16).red, 0);    // no chroma from the group before
}

}  // namespace

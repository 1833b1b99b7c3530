// Every (Y, U, V) through convert_pixel against the MPFR oracle. Built three times, with the
// conversion compiled for each width of long double that x86-64 can be given.
#include <gtest/gtest.h>

#include "common/frame.h"
#include "picture/colour.h"
#include "tests/oracle/colour_oracle.h"

namespace {

constexpr long ALL = 1L << 24;  // index = U << 16 | V << 8 | Y

TEST(ConvertPixelExhaustive, MatchesTheOracleForEverySampleCombination) {
    FrameBuffer frame;
    long mismatches = 0;
    const int pixels_per_frame = FRAME_WIDTH * FRAME_HEIGHT;
    for (long first = 0; first < ALL; first += pixels_per_frame) {
        // Consecutive indices pair up as Y0, Y1 of one group with the same U and V.
        for (int pixel = 0; pixel < pixels_per_frame; pixel += 2) {
            const long index = (first + pixel) % ALL;
            unsigned char* group = frame.bytes + 2 * pixel;
            group[0] = static_cast<unsigned char>(index >> 16);
            group[1] = static_cast<unsigned char>(index);
            group[2] = static_cast<unsigned char>(index >> 8);
            group[3] = static_cast<unsigned char>(index + 1);
        }
        for (int pixel = 0; pixel < pixels_per_frame && first + pixel < ALL; ++pixel) {
            const long index = first + pixel;
            const int y = index & 0xFF, v = (index >> 8) & 0xFF, u = (index >> 16) & 0xFF;
            const Bgr got = convert_pixel(frame, pixel / FRAME_WIDTH, pixel % FRAME_WIDTH);
            const OracleColour want = oracle_colour(y, u, v);
            if (got.blue != want.blue || got.green != want.green || got.red != want.red) {
                if (++mismatches <= 10) {
                    ADD_FAILURE() << "Y " << y << " U " << u << " V " << v << ": got "
                                  << int(got.blue) << "," << int(got.green) << "," << int(got.red)
                                  << " want " << want.blue << "," << want.green << "," << want.red;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

/*
 * Checks the PNG writer by decoding its files separately: the chunks are walked, the IDAT data is
 * joined and inflated with zlib, and each pixel is compared with the one in a bitmap from the
 * oracle. Further tests cut the writing short with a file size limit, compare two files of one
 * frame, and try the choice of format by name. Frames come from seeded generators, so a failure
 * can be repeated.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "picture/picture_format.h"
#include "picture/png.h"
#include "tests/oracle/colour_oracle.h"
#include "tests/test_files.h"

namespace {

FrameBuffer random_frame(unsigned seed) {
    std::mt19937 generator(seed);
    FrameBuffer frame;
    for (auto& byte : frame.bytes) byte = static_cast<unsigned char>(generator());
    return frame;
}

// PNG stores lengths with the highest byte first. The first byte is made unsigned before its shift
// by 24, because as an int a value of 128 or more would reach the sign bit. The caller must make
// sure that four bytes remain at this offset.
std::uint32_t be32(const std::vector<unsigned char>& data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 |
           data[at + 3];
}

// The filtered rows inflated from the file's IDAT chunks; empty if the chunks do not add up.
std::vector<unsigned char> inflated_rows(const std::vector<unsigned char>& png) {
    std::vector<unsigned char> deflated;
    // A chunk has 12 bytes besides its data: length, type and CRC, four each. One with 10 bytes of
    // data therefore moves the offset on by 22.
    for (std::size_t at = PNG_SIGNATURE_BYTES; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT") {
            // The IDAT chunks together carry one zlib stream, so they are joined in file order
            // before anything is inflated.
            deflated.insert(deflated.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        }
        at += 12 + length;
    }
    // The spare byte lets a stream that is one byte too long show up as a wrong size; a longer one
    // makes uncompress fail and gives an empty result.
    std::vector<unsigned char> rows(FRAME_HEIGHT * PNG_ROW_BYTES + 1);
    uLongf size = rows.size();
    if (uncompress(rows.data(), &size, deflated.data(), deflated.size()) != Z_OK) return {};
    rows.resize(size);
    return rows;
}

// The oracle's pixel at (row, column) from the top, as R, G, B.
std::vector<unsigned char> oracle_rgb(const std::vector<unsigned char>& bitmap, int row,
                                      int column) {
    // A bitmap has 54 bytes of headers, then its rows from the bottom up with each pixel as B, G,
    // R. Row 0 is thus the last one stored. The sum allows for no padding, so a row's bytes must
    // come to a multiple of four.
    const std::size_t at =
        54 + (static_cast<std::size_t>(FRAME_HEIGHT - 1 - row) * FRAME_WIDTH + column) * 3;
    return {bitmap[at + 2], bitmap[at + 1], bitmap[at]};
}

TEST(WritePng, FinishedPictureHoldsTheOraclesPixelsTopRowFirst) {
    InTemporaryDirectory here;
    const FrameBuffer frame = random_frame(11);
    PictureFile file;
    ASSERT_TRUE(begin_picture("shot.png", file));
    // The format is set between the two calls, since finish_picture is what writes the contents.
    file.format = PictureFormat::PNG;
    ASSERT_TRUE(finish_picture(file, frame, "shot.png"));
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"shot.png"});

    const std::vector<unsigned char> png = read_file("shot.png");
    const std::vector<unsigned char> rows = inflated_rows(png);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(FRAME_HEIGHT * PNG_ROW_BYTES));
    const std::vector<unsigned char> bitmap = oracle_bitmap(frame.bytes);
    for (int row = 0; row < FRAME_HEIGHT; ++row) {
        // Filter type 0 means the row's bytes are stored unchanged, which is what lets the loop
        // below compare them directly with pixels.
        ASSERT_EQ(rows[row * PNG_ROW_BYTES], 0) << "row " << row << "'s filter type";
        for (int column = 0; column < FRAME_WIDTH; ++column) {
            const auto* at = &rows[row * PNG_ROW_BYTES + 1 + column * 3];
            ASSERT_EQ(std::vector<unsigned char>(at, at + 3), oracle_rgb(bitmap, row, column))
                << "row " << row << ", column " << column;
        }
    }
}

TEST(WritePng, AFullDiskKeepsTheOldPicture) {
    InTemporaryDirectory here;
    const std::vector<unsigned char> old(100, 7);
    write_file("shot.png", old);
    // Every cut: in the header, within the first IDAT chunk, past it.
    for (unsigned long limit : {20ul, 4000ul, 12000ul}) {
        PictureFile file;
        ASSERT_TRUE(begin_picture("shot.png", file));
        file.format = PictureFormat::PNG;
        {
            // The block ends the limit's lifetime before the old picture is read back and the next
            // round begins.
            FileSizeLimit full(limit);
            EXPECT_FALSE(finish_picture(file, random_frame(12), "shot.png")) << limit;
        }
        EXPECT_EQ(read_file("shot.png"), old);
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"shot.png"});
    }
}

TEST(WritePng, OneFrameGivesTheSameFileEachTime) {
    InTemporaryDirectory here;
    const FrameBuffer frame = random_frame(13);
    for (const char* name : {"a.png", "b.png"}) {
        std::FILE* file = std::fopen(name, "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(write_png_contents(file, frame));
        // Closing flushes what is still buffered, so it must succeed before the files are
        // compared.
        ASSERT_EQ(std::fclose(file), 0);
    }
    EXPECT_EQ(read_file("a.png"), read_file("b.png"));
}

// Only the last four characters count, dot included, so "png" and "shotpng" are not PNG names
// while ".png" alone is. Whatever does not match falls to BMP.
TEST(PictureFormat, ChosenByTheNamesEndInAnyCase) {
    const struct {
        const char* name;
        PictureFormat format;
    } cases[] = {
        {"shot.png", PictureFormat::PNG},
        {"SHOT.PNG", PictureFormat::PNG},
        {"dir/x.PnG", PictureFormat::PNG},
        {".png", PictureFormat::PNG},
        {"output.bmp", PictureFormat::BMP},
        {"shot.png.bmp", PictureFormat::BMP},
        {"shotpng", PictureFormat::BMP},
        {"png", PictureFormat::BMP},
        {"", PictureFormat::BMP},
        {"shot.pngx", PictureFormat::BMP},
        {"dir.png/shot", PictureFormat::BMP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(picture_format_for_name(c.name), c.format) << c.name;
    }
}

}  // namespace

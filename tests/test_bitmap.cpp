#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <vector>

#include "common/frame.h"
#include "picture/bitmap.h"
#include "tests/oracle/colour_oracle.h"
#include "tests/test_files.h"

namespace {

FrameBuffer random_frame(unsigned seed) {
    std::mt19937 generator(seed);
    FrameBuffer frame;
    for (auto& byte : frame.bytes) {
        byte = static_cast<unsigned char>(generator());
    }
    return frame;
}

// Neutral chroma everywhere, luma `top` in the first captured row and `rest` below it.
FrameBuffer grey_frame(int top, int rest) {
    FrameBuffer frame;
    for (int i = 0; i < FRAME_BYTES; ++i) {
        const bool luma = i % 2 == 1;
        frame.bytes[i] = static_cast<unsigned char>(!luma ? 128 : i < 192 ? top : rest);
    }
    return frame;
}

TEST(WriteBitmap, WritesTheWholeFileAsTheOracleDoes) {
    InTemporaryDirectory here;
    const FrameBuffer frame = random_frame(1);
    ASSERT_TRUE(write_bitmap(frame));
    const std::vector<unsigned char> file = read_file("output.bmp");
    ASSERT_EQ(file.size(), 20790u);
    EXPECT_TRUE(file == oracle_bitmap(frame.bytes));
    EXPECT_FALSE(std::filesystem::exists(TEMPORARY_FILE_NAME));
}

TEST(WriteBitmap, FirstCapturedRowIsTheLastInTheFile) {
    InTemporaryDirectory here;
    ASSERT_TRUE(write_bitmap(grey_frame(255, 0)));
    const std::vector<unsigned char> file = read_file("output.bmp");
    ASSERT_EQ(file.size(), 20790u);
    for (std::size_t i = 54; i < file.size(); ++i) {
        const bool top_row = i >= file.size() - 288;
        const unsigned char expected = !top_row ? 0 : (i - 54) % 3 == 1 ? 249 : 255;
        ASSERT_EQ(file[i], expected) << "byte " << i;
    }
}

TEST(WriteBitmap, ReplacesAnExistingPicture) {
    InTemporaryDirectory here;
    write_file("output.bmp", std::vector<unsigned char>(30000, 7));
    ASSERT_TRUE(write_bitmap(grey_frame(0, 0)));
    const std::vector<unsigned char> file = read_file("output.bmp");
    ASSERT_EQ(file.size(), 20790u);
    EXPECT_EQ(std::vector<unsigned char>(file.begin() + 54, file.end()),
              std::vector<unsigned char>(20790 - 54, 0));
}

// Each way the writing can fail leaves the old picture, and no temporary file of ours.
struct WriteFault {
    const char* name;
    void (*arrange)();
    bool temporary_remains;  // something that is not ours stood in its place
};

const WriteFault faults[] = {
    {"temporary_cannot_be_created", [] { std::filesystem::create_directory(TEMPORARY_FILE_NAME); },
     true},
    {"disk_full", [] { std::filesystem::create_symlink("/dev/full", TEMPORARY_FILE_NAME); }, false},
    {"picture_cannot_be_replaced",
     [] {
         std::filesystem::remove("output.bmp");
         std::filesystem::create_directories("output.bmp/inside");
     },
     false},
};

TEST(WriteBitmap, FailsWithoutTouchingTheOldPicture) {
    for (const WriteFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        InTemporaryDirectory here;
        const std::vector<unsigned char> old(20790, 9);
        write_file("output.bmp", old);
        fault.arrange();
        const bool picture_is_file = std::filesystem::is_regular_file("output.bmp");

        EXPECT_FALSE(write_bitmap(random_frame(2)));

        if (picture_is_file) {
            EXPECT_EQ(read_file("output.bmp"), old);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory("output.bmp/inside"));
        }
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(TEMPORARY_FILE_NAME)),
                  fault.temporary_remains);
    }
}

}  // namespace

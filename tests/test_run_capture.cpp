#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "run/run_capture.h"
#include "tests/oracle/colour_oracle.h"
#include "tests/scripted_port.h"
#include "tests/test_files.h"

namespace {

const std::string OPEN_FAILED = "COMポートのオープンに失敗しました\n";
const std::string WRITE_FAILED = "output.bmpの書き込みに失敗しました\n";
const std::string PORT_LOST = "COMポートとの通信に失敗しました\n";

struct Outcome {
    int status;
    std::string printed;
};

Outcome run() {
    testing::internal::CaptureStdout();
    const int status = run_capture();
    std::fflush(stdout);
    return Outcome{status, testing::internal::GetCapturedStdout()};
}

TEST(RunCapture, WritesThePictureSilentlyAndReleasesThePortLast) {
    InTemporaryDirectory here;
    const std::vector<unsigned char> frame = random_frame_bytes(99);
    scripted_port::load(clean_stream(frame.data()));
    std::vector<unsigned char> file_at_close;
    scripted_port::on_close([&] { file_at_close = read_file("output.bmp"); });

    const Outcome outcome = run();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.printed, "");
    EXPECT_EQ(scripted_port::opens(), 1);
    EXPECT_EQ(scripted_port::closes(), 1);
    const std::vector<unsigned char> expected = oracle_bitmap(frame.data());
    EXPECT_TRUE(read_file("output.bmp") == expected);
    EXPECT_TRUE(file_at_close == expected);
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"output.bmp"});
}

TEST(RunCapture, WhenThePortCannotBeOpenedSaysSoAndTouchesNothing) {
    for (bool old_picture : {false, true}) {
        InTemporaryDirectory here;
        const std::vector<unsigned char> old(100, 3);
        if (old_picture) {
            write_file("output.bmp", old);
        }
        scripted_port::load(std::vector<int>(200000, 1), /*open_fails=*/true);

        const Outcome outcome = run();

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, OPEN_FAILED);
        EXPECT_EQ(scripted_port::bits_read(), 0u);
        EXPECT_EQ(scripted_port::closes(), 0);
        EXPECT_EQ(std::filesystem::exists("output.bmp"), old_picture);
        if (old_picture) {
            EXPECT_EQ(read_file("output.bmp"), old);
        }
        EXPECT_EQ(directory_listing().size(), old_picture ? 1u : 0u);
    }
}

TEST(RunCapture, WhenThePictureCannotBeWrittenSaysSoKeepsTheOldOneAndReleasesThePort) {
    InTemporaryDirectory here;
    const std::vector<unsigned char> old(20790, 5);
    write_file("output.bmp", old);
    const std::vector<unsigned char> frame = random_frame_bytes(99);
    scripted_port::load(clean_stream(frame.data()));

    Outcome outcome;
    {
        FileSizeLimit full_disk(4096);
        outcome = run();
    }

    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.printed, WRITE_FAILED);
    EXPECT_EQ(scripted_port::closes(), 1);
    EXPECT_FALSE(scripted_port::is_open());
    EXPECT_EQ(read_file("output.bmp"), old);
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"output.bmp"});
}

TEST(RunCapture, WhenThePortIsLostSaysSoKeepsTheOldPictureAndReleasesThePort) {
    constexpr std::size_t START = 100 + 65 + 16;
    for (std::size_t lost_at : {std::size_t{40}, START + 8 * 13824 / 3}) {
        for (bool old_picture : {false, true}) {
            SCOPED_TRACE("lost at bit " + std::to_string(lost_at) +
                         (old_picture ? ", old picture" : ""));
            InTemporaryDirectory here;
            const std::vector<unsigned char> old(20790, 4);
            if (old_picture) {
                write_file("output.bmp", old);
            }
            const std::vector<unsigned char> frame = random_frame_bytes(99);
            scripted_port::load(clean_stream(frame.data()));
            scripted_port::lose_at(lost_at);

            const Outcome outcome = run();

            EXPECT_EQ(outcome.status, -1);
            EXPECT_EQ(outcome.printed, PORT_LOST);
            EXPECT_EQ(scripted_port::bits_read(), lost_at + 1);
            EXPECT_EQ(scripted_port::closes(), 1);
            EXPECT_FALSE(scripted_port::is_open());
            if (old_picture) {
                EXPECT_EQ(read_file("output.bmp"), old);
            }
            EXPECT_EQ(directory_listing().size(), old_picture ? 1u : 0u);
        }
    }
}

TEST(RunCapture, AnUnfinishedFrameCreatesNoFile) {
    InTemporaryDirectory here;
    const std::vector<unsigned char> frame = random_frame_bytes(99);
    std::vector<int> bits = clean_stream(frame.data());
    bits.resize(bits.size() - 1);  // the device goes away one bit before the end
    scripted_port::load(bits);

    testing::internal::CaptureStdout();
    EXPECT_THROW(run_capture(), scripted_port::Exhausted);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(std::filesystem::is_empty("."));
}

}  // namespace

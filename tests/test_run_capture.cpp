#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "picture/temporary_file.h"
#include "run/run_capture.h"
#include "tests/oracle/colour_oracle.h"
#include "tests/scripted_port.h"
#include "tests/scripted_terminal.h"
#include "tests/test_files.h"

namespace {

const std::string OPEN_FAILED = "COMポートのオープンに失敗しました\n";
const std::string WRITE_FAILED = "output.bmpの書き込みに失敗しました\n";
const std::string PORT_LOST = "COMポートとの通信に失敗しました\n";

struct Outcome {
    int status;
    std::string printed;
    std::string on_error;
};

// A run with these arguments after the program's name.
Outcome run(std::vector<const char*> arguments = {}) {
    arguments.insert(arguments.begin(), "capture");
    arguments.push_back(nullptr);
    scripted_terminal::reset(false);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_capture(static_cast<int>(arguments.size()) - 1, arguments.data());
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string printed = testing::internal::GetCapturedStdout();
    return Outcome{status, printed, testing::internal::GetCapturedStderr()};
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

    const char* const arguments[] = {"capture", nullptr};
    testing::internal::CaptureStdout();
    EXPECT_THROW(run_capture(1, arguments), scripted_port::Exhausted);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(std::filesystem::is_empty("."));
}

// The no-argument run stays exactly as it was; with -o the picture goes to that file instead, with
// the same care, and output.bmp is left alone.
TEST(RunCapture, WritesThePictureWhereTheOptionSaysAndLeavesOutputBmpAlone) {
    for (const char* form : {"-o", "--output", "--output="}) {
        SCOPED_TRACE(form);
        InTemporaryDirectory here;
        std::filesystem::create_directory("pictures");
        const std::vector<unsigned char> old(20790, 6);
        write_file("output.bmp", old);
        write_file("pictures/new.bmp", std::vector<unsigned char>(100, 1));
        const std::vector<unsigned char> frame = random_frame_bytes(98);
        scripted_port::load(clean_stream(frame.data()));
        const std::string glued = std::string(form) + "pictures/new.bmp";

        const Outcome outcome = form[std::string(form).size() - 1] == '='
                                    ? run({glued.c_str()})
                                    : run({form, "pictures/new.bmp"});

        EXPECT_EQ((std::vector<std::string>{std::to_string(outcome.status), outcome.printed,
                                            outcome.on_error}),
                  (std::vector<std::string>{"0", "", ""}));
        EXPECT_TRUE(read_file("pictures/new.bmp") == oracle_bitmap(frame.data()));
        EXPECT_EQ(read_file("output.bmp"), old);
        EXPECT_EQ(directory_listing(), (std::vector<std::string>{"output.bmp", "pictures"}));
        std::filesystem::current_path("pictures");
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"new.bmp"});
        std::filesystem::current_path("..");
        EXPECT_EQ(scripted_port::closes(), 1);
    }
}

// The message names the file as given; bytes that would drive a terminal show as '?'.
TEST(RunCapture, WhenTheNamedPictureCannotBeWrittenSaysWhich) {
    struct Case {
        const char* picture;
        const char* printed;
    };
    const Case cases[] = {
        {"pictures/new.bmp", "pictures/new.bmpの書き込みに失敗しました\n"},
        {"pictures/画像.bmp", "pictures/画像.bmpの書き込みに失敗しました\n"},
        {"pictures/a\x1b[2J\x7f\tb.bmp", "pictures/a?[2J??b.bmpの書き込みに失敗しました\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        InTemporaryDirectory here;
        std::filesystem::create_directories(std::string(c.picture) + "/inside");
        const std::vector<unsigned char> frame = random_frame_bytes(97);
        scripted_port::load(clean_stream(frame.data()));

        const Outcome outcome = run({"-o", c.picture});

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, c.printed);
        EXPECT_EQ(outcome.on_error, "");
        EXPECT_TRUE(std::filesystem::is_directory(std::string(c.picture) + "/inside"));
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"pictures"});
        std::filesystem::current_path("pictures");
        EXPECT_EQ(directory_listing().size(), 1u) << "the temporary file is gone";
        std::filesystem::current_path("..");
        EXPECT_EQ(scripted_port::closes(), 1);
    }
}

TEST(RunCapture, OpensThePortTheOptionNamesOverTheSetting) {
    struct Case {
        const char* setting;  // CAPTURE_PORT; null: unset
        std::vector<const char*> arguments;
        const char* opened;
    };
    const Case cases[] = {
        {nullptr, {}, "(null)"},
        {"/dev/ttyS9", {}, "/dev/ttyS9"},
        {nullptr, {"-p", "/dev/ttyS4"}, "/dev/ttyS4"},
        {"/dev/ttyS9", {"-p", "/dev/ttyS4"}, "/dev/ttyS4"},
        {"/dev/ttyS9", {"--port", "COM3"}, "COM3"},
        {"", {"--port=/dev/ttyUSB0"}, "/dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        InTemporaryDirectory here;
        if (c.setting != nullptr) {
            setenv("CAPTURE_PORT", c.setting, 1);
        } else {
            unsetenv("CAPTURE_PORT");
        }
        scripted_port::load({}, /*open_fails=*/true);

        const Outcome outcome = run(c.arguments);
        unsetenv("CAPTURE_PORT");

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, OPEN_FAILED);
        EXPECT_EQ(scripted_port::opens(), 1);
        EXPECT_EQ(scripted_port::opened_setting(), c.opened);
    }
}

// Asked for the help or the version, or refused: the port is not opened and no file touched.
TEST(RunCapture, AnswersOrRefusesWithoutOpeningThePort) {
    const std::string too_long(MOST_PICTURE_NAME_CHARS + 1, 'n');
    const std::string long_option = "--" + std::string(100, 'x');
    std::string long_word;
    for (int i = 0; i < 30; ++i) long_word += "ポ";
    struct Case {
        std::vector<const char*> arguments;
        int status;
        const char* printed_start;  // the start of standard output, or all of it when refused
        std::string on_error;
    };
    const std::string end = " (使い方: capture --help)\n";
    const Case cases[] = {
        {{"--help"}, 0, "使い方: capture [オプション]\n", ""},
        {{"-h", "--bogus"}, 0, "使い方: capture [オプション]\n", ""},
        {{"--version"}, 0, "capture ", ""},
        {{"-V"}, 0, "capture ", ""},
        {{"--bogus"}, 2, "", "capture: 不明なオプションです: --bogus" + end},
        {{"-o"}, 2, "", "capture: -oの値がありません" + end},
        {{"--output="}, 2, "", "capture: --outputの値がありません" + end},
        {{"-o", "a", "--output=b"}, 2, "", "capture: --outputは一度しか指定できません" + end},
        {{"-p", "COM3", "-p", "COM4"}, 2, "", "capture: -pは一度しか指定できません" + end},
        {{"picture.bmp"}, 2, "", "capture: 余分な引数です: picture.bmp" + end},
        {{"/?"}, 2, "", "capture: 余分な引数です: /?" + end},
        {{"--\x1b]0;x\x07"}, 2, "", "capture: 不明なオプションです: --?]0;x?" + end},
        {{long_option.c_str()},
         2,
         "",
         "capture: 不明なオプションです: --" + std::string(58, 'x') + "..." + end},
        {{long_word.c_str()},
         2,
         "",
         "capture: 余分な引数です: " + long_word.substr(0, 60) + "..." + end},
        {{"-o", too_long.c_str()}, 2, "", "capture: 出力ファイル名が長すぎます" + end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on_error.substr(0, 60));
        InTemporaryDirectory here;
        const std::vector<unsigned char> old(20790, 8);
        write_file("output.bmp", old);
        scripted_port::load(clean_stream(random_frame_bytes(96).data()));

        const Outcome outcome = run(c.arguments);

        EXPECT_EQ(outcome.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(outcome.printed.rfind(c.printed_start, 0), 0u) << outcome.printed;
            EXPECT_EQ(outcome.printed.back(), '\n');
        } else {
            EXPECT_EQ(outcome.printed, "");
        }
        EXPECT_EQ(outcome.on_error, c.on_error);
        EXPECT_EQ(scripted_port::opens(), 0);
        EXPECT_EQ(read_file("output.bmp"), old);
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"output.bmp"});
    }
}

}  // namespace

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "run/run_capture.h"
#include "run/series_clock.h"
#include "tests/captured_run.h"
#include "tests/oracle/colour_oracle.h"
#include "tests/scripted_port.h"
#include "tests/scripted_terminal.h"
#include "tests/test_files.h"
#include "texts/messages.h"

namespace {

Outcome run(std::vector<const char*> arguments, long long ms_per_reading = 1) {
    return captured_run(std::move(arguments), "en", ms_per_reading);
}

// Frames one after another, each with its start pattern, as a device clocked on sends them.
struct Frames {
    std::vector<std::vector<unsigned char>> frames;
    std::vector<int> bits;
    std::vector<std::size_t> starts;  // where each frame's stream begins
};

Frames frames(int count, unsigned seed) {
    Frames made;
    for (int i = 0; i < count; ++i) {
        made.frames.push_back(random_frame_bytes(seed + static_cast<unsigned>(i)));
        made.starts.push_back(made.bits.size());
        const std::vector<int> clean = clean_stream(made.frames.back().data());
        made.bits.insert(made.bits.end(), clean.begin(), clean.end());
    }
    return made;
}

TEST(Series, TakesEachFrameInOrderUnderItsNumberWithOneOpenAndOneClose) {
    const struct {
        std::vector<const char*> arguments;
        std::vector<std::string> names;  // the pictures, in the device's order
    } cases[] = {
        {{"--frames", "3", "-o", "shot-##.bmp"}, {"shot-01.bmp", "shot-02.bmp", "shot-03.bmp"}},
        {{"--frames=2", "-o", "#.bmp"}, {"1.bmp", "2.bmp"}},
        {{"--frames", "2"}, {"output-0001.bmp", "output-0002.bmp"}},
        {{"--frames", "2", "-o", "n-%%-#.png"}, {"n-%-1.png", "n-%-2.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        InTemporaryDirectory here;
        const Frames sent = frames(static_cast<int>(c.names.size()), 40);
        scripted_port::load(sent.bits);

        const Outcome outcome = run(c.arguments);

        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.printed, "");
        EXPECT_EQ(outcome.on_error, "");
        EXPECT_EQ(scripted_port::opens(), 1);
        EXPECT_EQ(scripted_port::closes(), 1);
        EXPECT_EQ(directory_listing(), c.names);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const std::vector<unsigned char> picture = read_file(c.names[i].c_str());
            if (c.names[i].size() > 4 && c.names[i].substr(c.names[i].size() - 4) == ".png") {
                EXPECT_EQ(picture.size() > 8 && picture[1] == 'P' && picture[2] == 'N', true);
            } else {
                EXPECT_TRUE(picture == oracle_bitmap(sent.frames[i].data())) << c.names[i];
            }
        }
    }
}

// The port hears of the time away right after each frame that another follows, before that
// frame's picture is written (so that a stream clocked ahead goes on meanwhile), and never after
// the last.
TEST(Series, ThePortHearsOfTheTimeBetweenFramesBeforeEachWrite) {
    for (const int count : {1, 3}) {
        SCOPED_TRACE(testing::Message() << count << " pictures");
        InTemporaryDirectory here;
        const Frames sent = frames(count, 60);
        scripted_port::load(sent.bits);
        // At each: the pulses made, and the pictures saved (temporary files aside).
        static std::vector<std::pair<std::size_t, std::size_t>> heard;
        heard.clear();
        scripted_port::on_between_frames([] {
            std::size_t saved = 0;
            for (const std::string& name : directory_listing()) {
                saved += name.size() < 4 || name.substr(name.size() - 4) != ".tmp" ? 1 : 0;
            }
            heard.emplace_back(scripted_port::bits_read(), saved);
        });
        const std::string frames_given = std::to_string(count);

        const Outcome outcome = run({"--frames", frames_given.c_str(), "-o", "s#.bmp"});

        EXPECT_EQ(outcome.status, 0);
        std::vector<std::pair<std::size_t, std::size_t>> expected;
        for (int k = 1; k < count; ++k) {
            expected.emplace_back(sent.starts[static_cast<std::size_t>(k)],
                                  static_cast<std::size_t>(k - 1));
        }
        EXPECT_EQ(heard, expected);
    }
}

// A name with no '#' and no time field: each picture replaces the last, and the run leaves the
// last one, with no temporary file beside it.
TEST(Series, APlainNameKeepsTheLastPicture) {
    InTemporaryDirectory here;
    const Frames sent = frames(3, 50);
    scripted_port::load(sent.bits);

    const Outcome outcome = run({"--frames", "3", "-o", "latest.bmp"});

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"latest.bmp"});
    EXPECT_TRUE(read_file("latest.bmp") == oracle_bitmap(sent.frames[2].data()));
}

// How a series ends early: the pictures saved stay, and the status is the single picture's.
TEST(Series, EndsAsASinglePictureWouldAndKeepsThePicturesSaved) {
    const Frames sent = frames(3, 60);
    std::vector<int> idle_after_one(sent.bits.begin(),
                                    sent.bits.begin() + static_cast<long>(sent.starts[1]));
    append_run(idle_after_one, 0, 8000);  // 8 s at 1 ms a reading
    const struct {
        const char* what;
        std::vector<int> bits;
        std::size_t lost_at;  // -1: never
        std::vector<const char*> arguments;
        int status;
        std::string printed;
        std::string said;
        std::vector<std::string> kept;
    } cases[] = {
        {"lost in the third",
         sent.bits,
         sent.starts[2] + 400,
         {"--frames", "3", "-o", "s#.bmp"},
         -1,
         PORT_LOST_MESSAGE,
         "capture: communication with /dev/ttyS0 failed: input/output error; reconnect the adapter "
         "and run again\n",
         {"s1.bmp", "s2.bmp"}},
        {"no second start pattern within --timeout",
         idle_after_one,
         static_cast<std::size_t>(-1),
         {"--frames", "2", "--timeout", "5", "-o", "s#.bmp"},
         3,
         "",
         "capture: no start signal from the device on /dev/ttyS0 within 5 s; the pictures saved "
         "before it stay\n",
         {"s1.bmp"}},
        {"until stopped, and the port is lost",
         sent.bits,
         sent.starts[2] + 100,
         {"--frames", "0", "-o", "s#.bmp"},
         -1,
         PORT_LOST_MESSAGE,
         "capture: communication with /dev/ttyS0 failed: input/output error; reconnect the adapter "
         "and run again\n",
         {"s1.bmp", "s2.bmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InTemporaryDirectory here;
        scripted_port::load(c.bits);
        if (c.lost_at != static_cast<std::size_t>(-1)) scripted_port::lose_at(c.lost_at);

        const Outcome outcome = run(c.arguments);

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.printed, c.printed);
        EXPECT_EQ(outcome.on_error, c.said);
        EXPECT_EQ(scripted_port::closes(), 1);
        EXPECT_EQ(directory_listing(), c.kept);
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_TRUE(read_file(c.kept[i].c_str()) == oracle_bitmap(sent.frames[i].data()));
        }
    }
}

// A picture whose name cannot be written when it comes is the write failure it is, under its
// own name; the pictures before it stay. (A FIFO there before the run would only move the
// numbers past it.)
TEST(Series, ANameThatCannotBeWrittenWhenItsPictureComesFailsThen) {
    InTemporaryDirectory here;
    const Frames sent = frames(2, 70);
    scripted_port::load(sent.bits);
    scripted_port::at_bit(sent.starts[1], [] { ASSERT_EQ(mkfifo("s2.bmp", 0600), 0); });

    const Outcome outcome = run({"--frames", "2", "-o", "s#.bmp"});

    EXPECT_EQ(outcome.status, -1);
    EXPECT_EQ(outcome.printed, std::string("s2.bmp") + WRITE_FAILED_END);
    EXPECT_EQ(outcome.on_error,
              "capture: cannot write s2.bmp: it is a FIFO, and only a regular file is replaced\n");
    EXPECT_EQ(directory_listing(), (std::vector<std::string>{"s1.bmp", "s2.bmp"}));
    EXPECT_TRUE(read_file("s1.bmp") == oracle_bitmap(sent.frames[0].data()));
}

// A name refused says how to write it, in both languages; nothing is opened or written.
TEST(Series, ARefusedNameSaysWhatIsTaken) {
    InTemporaryDirectory here;
    const struct {
        std::vector<const char*> arguments;
        const char* language;
        const char* said;
    } cases[] = {
        {{"-o", "50%/x-%q.bmp"},
         "en",
         "capture: unknown field in the picture's name (it takes %Y %m %d %H %M %S %j and runs of "
         "#; write %% for a %): %q (usage: capture --help)\n"},
        {{"-o", "x-%q.bmp"},
         "ja",
         "capture: 画像のファイル名に不明なフィールドがあります(使えるのは%Y %m %d %H %M %S "
         "%jと#の並び。%を書くには%%): %q (使い方: capture --help)\n"},
        {{"-o", "photo.JPG"},
         "en",
         "capture: pictures are written as PNG (.png) or BMP (.bmp; any other ending), and this "
         "name's ending is another image format's: photo.JPG (usage: capture --help)\n"},
        {{"--frames", "2", "-o", "s-#.webp"},
         "ja",
         "capture: 画像はPNG(.png)かBMP(.bmp、ほかの拡張子)で書きますが、この名前の拡張子はほかの"
         "画像形式のものです: s-#.webp (使い方: capture --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        scripted_port::load(frames(1, 71).bits);
        const Outcome outcome = captured_run(c.arguments, c.language, 1);
        EXPECT_EQ(outcome.status, EXIT_REFUSED);
        EXPECT_EQ(outcome.printed, "");
        EXPECT_EQ(outcome.on_error, c.said);
        EXPECT_EQ(scripted_port::opens(), 0);
        EXPECT_EQ(directory_listing(), std::vector<std::string>{});
    }
}

// --every: the next picture's hunt waits for its slot, the port untouched meanwhile.
TEST(Series, WaitsForEachPicturesSlot) {
    InTemporaryDirectory here;
    const Frames sent = frames(3, 80);
    scripted_port::load(sent.bits);

    const Outcome outcome = run({"--frames", "3", "--every", "30", "-o", "s#.bmp"});

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(directory_listing(), (std::vector<std::string>{"s1.bmp", "s2.bmp", "s3.bmp"}));
    // The clock moves 1 ms a reading: the slots, 30 s apart, are reached by sleeping.
    EXPECT_GE(scripted_terminal::slept(), 2 * 30000 - 2000);
    EXPECT_LE(scripted_terminal::now_ms(), 2 * 30000 + 2000);
}

// At a terminal the lines say which picture is coming in, of how many, and while a series waits
// for its next time, when that picture begins; a run of one picture's lines say none of it.
TEST(Series, TheStatusLineSaysWhichPictureAndWhenTheNextBegins) {
    const struct {
        std::vector<const char*> arguments;
        const char* language;
        std::vector<std::string> begin;  // the start of a line each shows, in order
        std::string never;               // what no line shows
        std::string said;                // standard error's last line, after the status line
    } cases[] = {
        {{"--frames", "2", "-o", "s#.bmp", "--every", "20"},
         "en",
         {"Picture 1 of 2: Waiting for the start signal: /dev/ttyS0", "Picture 1 of 2: Receiving",
          "Picture 2 of 2: begins in 0:", "Picture 2 of 2: Waiting for the start signal: ",
          "Picture 2 of 2: Receiving"},
         "Picture 3",
         "capture: 2 pictures saved: s1.bmp to s2.bmp\n"},
        {{"--frames", "0", "-o", "s#.bmp"},
         "ja",
         {"1枚目: 開始信号を待っています: ", "2枚目: 画像を受信しています: "},
         "(全",
         "capture: /dev/ttyS0との通信に失敗しました: 入出力エラーです。アダプタを挿し直して、"
         "もう一度実行してください\ncapture: 1枚保存しました: s1.bmp\n"},
        // A single picture stays silent on success.
        {{"-o", "one.bmp"}, "en", {"Waiting for the start signal: ", "Receiving"}, "Picture", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        InTemporaryDirectory here;
        const Frames sent = frames(2, 100);
        scripted_port::load(sent.bits);
        if (std::string(c.arguments[1]) == "0") scripted_port::lose_at(sent.bits.size() - 1);
        std::vector<const char*> argv = {"capture"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        argv.push_back(nullptr);
        setenv("CAPTURE_LANG", c.language, 1);
        scripted_terminal::reset(true, 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run_capture(static_cast<int>(argv.size()) - 1, argv.data());
        unsetenv("CAPTURE_LANG");
        testing::internal::GetCapturedStdout();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, c.said);

        const scripted_terminal::Screen screen =
            scripted_terminal::replay(scripted_terminal::written());
        std::size_t next = 0;
        for (const std::string& line : screen.lines_shown) {
            EXPECT_EQ(line.find(c.never), std::string::npos) << line;
            if (next < c.begin.size() && line.rfind(c.begin[next], 0) == 0) ++next;
        }
        EXPECT_EQ(next, c.begin.size()) << "missing: " << c.begin[next < c.begin.size() ? next : 0];
        EXPECT_EQ(screen.final_line, "");
    }
}

TEST(SeriesClock, FollowsAnOverrunAtOnceAndMakesUpNoMissedSlot) {
    SeriesClock clock{1000, 500, 0};
    const struct {
        long long ended_ms;
        long long begins_ms;
        long long slot;
    } steps[] = {
        {1200, 1500, 1},                   // in time: the next slot
        {1999, 2000, 2}, {2000, 2500, 3},  // exactly at the slot's start: that slot was its own
        {3700, 3700, 5},                   // overran slots 4 and 5: at once, in slot 5
        {3800, 4000, 6}, {9999, 9999, 17},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.ended_ms);
        EXPECT_EQ(series_next_start(clock, step.ended_ms), step.begins_ms);
        EXPECT_EQ(clock.slot, step.slot);
    }
}

// A run as main makes it, in a child of its own since the signal stays recorded: `signal_at`
// the bit it is raised at, or on the port's close when past the stream.
void series_with_a_signal(std::size_t signal_at, const char* frames_option, int keeps) {
    InTemporaryDirectory here;
    const Frames sent = frames(2, 90);
    scripted_port::load(sent.bits);
    if (signal_at < sent.bits.size()) {
        scripted_port::raise_at(signal_at, SIGINT);
    } else {
        scripted_port::on_close([] { raise(SIGINT); });
    }
    scripted_terminal::reset(false, 1);
    run_end_start();
    const char* const arguments[] = {"capture", "--frames", frames_option, "-o", "s#.bmp", nullptr};
    const int status = run_end_finish(run_capture(5, arguments));
    std::vector<std::string> names;
    bool exact = true;
    for (int i = 1; i <= keeps; ++i) {
        names.push_back("s" + std::to_string(i) + ".bmp");
        exact =
            exact && read_file(names.back().c_str()) == oracle_bitmap(sent.frames[i - 1].data());
    }
    _exit(exact && directory_listing() == names ? status : 1);
}

// Only the last picture's rename is the point of no return: a signal in the second picture, or
// after the first was saved in a run with no end, keeps what was saved and ends by the signal.
TEST(Series, ASignalKeepsThePicturesSavedAndEndsTheRunAsItWould) {
    const std::size_t second = frames(2, 90).starts[1];
    EXPECT_EXIT(series_with_a_signal(second + 5000, "2", 1), testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(series_with_a_signal(second + 10, "0", 1), testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(series_with_a_signal(static_cast<std::size_t>(-1), "2", 2),
                testing::ExitedWithCode(0), "");
}

}  // namespace

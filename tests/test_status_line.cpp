#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/run_capture.h"
#include "terminal/status_line.h"
#include "tests/scripted_port.h"
#include "tests/scripted_terminal.h"
#include "tests/test_files.h"

namespace {

constexpr std::size_t START_BITS = 100 + 65 + 16;
constexpr std::size_t FRAME_BITS = 8 * 13824;
const std::string WAITING = "開始信号を待っています: ";
const std::string WAITING_END = ", シリアルポート, 0:00";
const std::string RECEIVING = "画像を受信しています: ";

// A device that stays silent for a while before its start pattern, as one does when switched on.
std::vector<int> late_stream() {
    const std::vector<unsigned char> frame = random_frame_bytes(5);
    std::vector<int> bits(5000, 0);
    const std::vector<int> clean = clean_stream(frame.data());
    bits.insert(bits.end(), clean.begin(), clean.end());
    return bits;
}

struct Outcome {
    int status;
    std::string printed;
    std::string on_terminal;
};

// `ms_per_reading`: how far the terminal's clock moves each time it is read.
// `port`: given as -p when not null.
// In Japanese unless `language` says otherwise.
Outcome run(bool terminal, long long ms_per_reading = 1000, const char* port = nullptr,
            const char* language = "ja") {
    setenv("CAPTURE_LANG", language, 1);
    scripted_terminal::reset(terminal, ms_per_reading);
    testing::internal::CaptureStdout();
    const char* const arguments[] = {"capture", "-p", port, nullptr};
    const int status = run_capture(port != nullptr ? 3 : 1, arguments);
    unsetenv("CAPTURE_LANG");
    std::fflush(stdout);
    return Outcome{status, testing::internal::GetCapturedStdout(), scripted_terminal::written()};
}

// The lines shown, the waiting line's redraws (its time moving on) taken as one: the first.
std::vector<std::string> without_redraws(const scripted_terminal::Screen& screen) {
    std::vector<std::string> lines;
    bool waiting = false;
    for (const std::string& line : screen.lines_shown) {
        const bool receiving = line.rfind("画像を受信", 0) == 0 || line.rfind("Receiving", 0) == 0;
        if (!receiving && waiting) continue;
        waiting = !receiving;
        lines.push_back(line);
    }
    return lines;
}

int percent_in(const std::string& line) {
    const std::size_t sign = line.rfind('%');
    std::size_t start = sign;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
    return std::atoi(line.substr(start, sign - start).c_str());
}

// How each way a run can end comes about.
struct Ending {
    const char* name;
    std::size_t lost_at;  // the bit from which the port is lost; none when past the stream
    bool disk_full;
    int status;
    const char* printed;
};

const Ending ENDINGS[] = {
    {"captured", SIZE_MAX, false, 0, ""},
    {"port lost while waiting", 2000, false, -1, "COMポートとの通信に失敗しました\n"},
    {"port lost mid-picture", 5000 + START_BITS + FRAME_BITS / 2, false, -1,
     "COMポートとの通信に失敗しました\n"},
    {"picture not written", SIZE_MAX, true, -1, "output.bmpの書き込みに失敗しました\n"},
};

Outcome run_to(const Ending& ending, bool terminal) {
    scripted_port::load(late_stream());
    scripted_port::lose_at(ending.lost_at);
    if (!ending.disk_full) {
        return run(terminal);
    }
    FileSizeLimit full_disk(4096);
    return run(terminal);
}

TEST(StatusLine, OnATerminalShowsWaitingThenProgressAndIsGoneAtEveryEnd) {
    for (const Ending& ending : ENDINGS) {
        SCOPED_TRACE(ending.name);
        InTemporaryDirectory here;
        const Outcome outcome = run_to(ending, true);

        EXPECT_EQ(outcome.status, ending.status);
        EXPECT_EQ(outcome.printed, ending.printed);
        const scripted_terminal::Screen screen = scripted_terminal::replay(outcome.on_terminal);
        EXPECT_EQ(screen.final_line, "");
        EXPECT_EQ(screen.cursor_column, 0);
        const std::vector<std::string> lines = without_redraws(screen);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], WAITING + "/dev/ttyS0" + WAITING_END);
        int last_percent = -1;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            ASSERT_EQ(line.rfind(RECEIVING, 0), 0u) << line;
            const int percent = percent_in(line);
            EXPECT_GT(percent, last_percent) << line;  // redrawn only when it moves
            last_percent = percent;
        }
        // A percentage at a time at most: the picture itself costs no more than 100 writes,
        // besides the waiting line's, once a second shown.
        const std::size_t redraws = screen.lines_shown.size() - lines.size();
        EXPECT_LE(static_cast<std::size_t>(scripted_terminal::writes()), 102 + redraws);
        const bool whole_frame = ending.lost_at == SIZE_MAX;
        EXPECT_EQ(last_percent, whole_frame ? 99 : ending.lost_at > 5000 ? 50 : -1);
        if (whole_frame) {
            // The clock moves a second a reading, and is read once each percentage, 0 to 99:
            // 99 s at the last, with 128 of 13824 bytes to come at 13696 bytes in 99 s.
            EXPECT_EQ(lines.back(), RECEIVING + "[###################-]  99% 経過1:39、残り0:00");
        }
    }
}

TEST(StatusLine, RedrawsAFewTimesASecondAtMost) {
    // How far the clock moves between two of the 108 reports of progress, and how many progress
    // lines a redraw every 250 ms at most then allows.
    const struct {
        long long ms_per_report;
        std::size_t most_lines;
    } cases[] = {{0, 1}, {100, 37}, {125, 55}, {250, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms_per_report);
        InTemporaryDirectory here;
        scripted_port::load(late_stream());
        const Outcome outcome = run(true, c.ms_per_report);

        EXPECT_EQ(outcome.status, 0);
        const scripted_terminal::Screen screen = scripted_terminal::replay(outcome.on_terminal);
        const std::vector<std::string> lines = without_redraws(screen);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], RECEIVING + "[--------------------]   0% 経過0:00");
        const std::size_t progress_lines = lines.size() - 1;
        EXPECT_LE(progress_lines, c.most_lines);
        EXPECT_GE(progress_lines, (c.most_lines + 1) / 2);
        EXPECT_EQ(screen.final_line, "");
    }
}

TEST(StatusLine, WritesNothingWhenStandardErrorIsNoTerminal) {
    for (const Ending& ending : ENDINGS) {
        SCOPED_TRACE(ending.name);
        InTemporaryDirectory here;
        const Outcome outcome = run_to(ending, false);

        EXPECT_EQ(outcome.status, ending.status);
        EXPECT_EQ(outcome.printed, ending.printed);
        EXPECT_EQ(scripted_terminal::writes(), 0);
    }
}

TEST(StatusLine, AFailedOpenShowsNoLine) {
    InTemporaryDirectory here;
    scripted_port::load(late_stream(), /*open_fails=*/true);
    const Outcome outcome = run(true);

    EXPECT_EQ(outcome.status, -1);
    EXPECT_EQ(outcome.printed, "COMポートのオープンに失敗しました\n");
    EXPECT_EQ(scripted_terminal::writes(), 0);
}

TEST(StatusLine, ShowsTheNamedPortSafelyAndWithinEightyColumns) {
    struct Case {
        const char* setting;
        const char* shown;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         "...T_A50285BI-if00-port0"},
        {"/dev/tty\x1b[2J\x07S4", "/dev/tty?[2J?S4"},
        {"/dev/ポートポートポートポート", "...トポートポート"},
    };
    // Named by the setting, or by the option over another setting.
    for (bool option : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.setting) + (option ? " as -p" : ""));
            InTemporaryDirectory here;
            setenv("CAPTURE_PORT", option ? "/dev/ttyS9" : c.setting, 1);
            scripted_port::load(late_stream());
            const Outcome outcome = run(true, 1000, option ? c.setting : nullptr);
            unsetenv("CAPTURE_PORT");

            const scripted_terminal::Screen screen = scripted_terminal::replay(outcome.on_terminal);
            ASSERT_FALSE(screen.lines_shown.empty());
            EXPECT_EQ(screen.lines_shown[0], WAITING + c.shown + WAITING_END);
            // Its redraws too, the hint's among them.
            for (const std::string& line : screen.lines_shown) {
                EXPECT_LE(utf8_columns(line.c_str()), 80) << line;
            }
            EXPECT_EQ(screen.final_line, "");
        }
    }
}

// The way named as the port list names it; a long port name gives way to it, so that the line still
// fits 80 columns.
TEST(StatusLine, NamesTheWayTheLinesAreReachedWithinEightyColumns) {
    const std::string long_port = "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial-if00";
    struct Case {
        PortDescription description;
        const char* language;
        const char* port;
        std::string shown;
    };
    const Case cases[] = {
        {{PortWay::SERIAL, PortFallBack::NONE, "", ""},
         "en",
         "/dev/ttyS0",
         "Waiting for the start signal: /dev/ttyS0, serial port, 0:00"},
        {{PortWay::FTDI_BITBANG, PortFallBack::NONE, "FT232R", "ftdi_sio"},
         "en",
         "/dev/ttyUSB0",
         "Waiting for the start signal: /dev/ttyUSB0, FTDI FT232R, bit-bang, 0:00"},
        {{PortWay::LIVE_REGISTERS, PortFallBack::NONE, "CH340", "ch341"},
         "en",
         "/dev/ttyUSB0",
         "Waiting for the start signal: /dev/ttyUSB0, CH340, live reads, 0:00"},
        {{PortWay::DRIVER_REPORTS, PortFallBack::NONE, "", "pl2303"},
         "en",
         long_port.c_str(),
         "Waiting for the start signal: ..._USB-Serial-if00, pl2303 driver's reports, 0:00"},
        {{PortWay::DRIVER_REPORTS, PortFallBack::NO_USB_ACCESS, "", "pl2303"},
         "ja",
         long_port.c_str(),
         "開始信号を待っています: ..._Inc._USB-Serial-if00, pl2303ドライバの報告, 0:00"},
        {{PortWay::FTDI_BITBANG, PortFallBack::NONE, "FT2232H", "ftdi_sio"},
         "ja",
         "/dev/ttyUSB0",
         "開始信号を待っています: /dev/ttyUSB0, FTDI FT2232H、ビットバング, 0:00"},
        // A driver's name comes from the system: shown as safely as the user's own text.
        {{PortWay::DRIVER_REPORTS, PortFallBack::NONE, "", "x\x1b[2J\xc2\x9b"},
         "en",
         "COM3",
         "Waiting for the start signal: COM3, x?[2J? driver's reports, 0:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        InTemporaryDirectory here;
        scripted_port::load(late_stream());
        scripted_port::describe_as(c.description);
        const Outcome outcome = run(true, 1000, c.port, c.language);

        const scripted_terminal::Screen screen = scripted_terminal::replay(outcome.on_terminal);
        const std::vector<std::string> lines = without_redraws(screen);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.shown);
        EXPECT_LE(utf8_columns(lines[0].c_str()), 80);
        ASSERT_GT(lines.size(), 1u);
        EXPECT_EQ(lines[1].rfind(std::string(c.language[0] == 'e' ? "Receiving the picture: "
                                                                  : "画像を受信しています: "),
                                 0),
                  0u);
    }
}

// A way that changes while the capture waits is named from then on: the line is erased for the
// warning (which goes to standard error between) and drawn again with the new way.
TEST(StatusLine, NamesTheNewWayWhenTheWayChanges) {
    InTemporaryDirectory here;
    scripted_port::load(late_stream());
    scripted_port::describe_as({PortWay::LIVE_REGISTERS, PortFallBack::NONE, "CH340", "ch341"});
    scripted_port::describe_after_restart(
        {PortWay::DRIVER_REPORTS, PortFallBack::REFUSED, "CH340", "ch341"});
    scripted_port::restart_at(40);
    testing::internal::CaptureStderr();
    const Outcome outcome = run(true, 1000, "/dev/ttyUSB0", "en");
    const std::string warning = testing::internal::GetCapturedStderr();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(warning.rfind("capture: /dev/ttyUSB0 (ch341 driver's reports): ", 0), 0u);
    const std::string before =
        "Waiting for the start signal: /dev/ttyUSB0, CH340, live reads, 0:00";
    const std::string after =
        "Waiting for the start signal: /dev/ttyUSB0, ch341 driver's reports, 0:01";
    const scripted_terminal::Screen screen = scripted_terminal::replay(outcome.on_terminal);
    ASSERT_GE(screen.lines_shown.size(), 3u);
    EXPECT_EQ(screen.lines_shown[0], before);
    EXPECT_EQ(screen.lines_shown[1], after);
    const std::vector<std::string> lines = without_redraws(screen);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("Receiving the picture: ", 0), 0u);
    // Drawn with the cursor left at its start, then erased before the warning.
    const std::string erased = "\r" + std::string(before.size(), ' ') + "\r";
    EXPECT_NE(outcome.on_terminal.find(before + "\r" + erased + "\r" + after + "\r"),
              std::string::npos);
    EXPECT_EQ(screen.final_line, "");
}

TEST(StatusLine, ShowsTimeAsMinutesAndSeconds) {
    const struct {
        long long ms;
        const char* shown;
    } cases[] = {{0, "0:00"},        {999, "0:00"},        {61000, "1:01"},
                 {3599999, "59:59"}, {3600000, "1:00:00"}, {-5, "0:00"}};
    for (const auto& c : cases) {
        char text[16];
        const int length = clock_text(c.ms, text);
        EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), c.shown);
    }
}

TEST(StatusLine, CountsColumnsAsTheConsoleShowsThem) {
    struct Case {
        const char* text;
        int (*count)(const char*);
        int columns;
    };
    const Case cases[] = {
        {"", utf8_columns, 0},
        {"COM1 [###-] 42%", utf8_columns, 15},
        {"画像 (Ctrl+C)", utf8_columns, 13},
        {"caf\xc3\xa9", utf8_columns, 4},
        {"", shift_jis_columns, 0},
        {"COM1 [###-] 42%", shift_jis_columns, 15},
        {"\x89\xe6\x91\x9c (Ctrl+C)", shift_jis_columns, 13},  // 画像 (Ctrl+C)
        {"\xb1\xb2", shift_jis_columns, 2},                    // half-width katakana
        {"\x89", shift_jis_columns, 1},                        // a lead byte cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.count(c.text), c.columns);
    }
}

}  // namespace

/*
 * Runs the capture program's entry point over a scripted serial port and terminal, and checks what
 * a user would see: exit status, both output streams, the files left behind and how often the port
 * was opened and closed. A case enters a temporary directory, puts any old files there, loads the
 * port's bits, adds faults or descriptions, runs, and then compares. The port's script, the
 * working directory and the environment belong to the whole process, so the port is loaded before
 * its other settings are made and the run comes after them. The closing cases run in child
 * processes, because they raise real signals.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "picture/bitmap.h"
#include "picture/temporary_file.h"
#include "run/run_capture.h"
#include "tests/captured_run.h"
#include "tests/oracle/colour_oracle.h"
#include "tests/scripted_port.h"
#include "tests/scripted_terminal.h"
#include "tests/test_files.h"

namespace {

// The fixed lines on standard output are Japanese whichever language the run speaks: cases that
// pass "en" compare against these same strings. CAPTURE_LANG changes the explanation on standard
// error, so translating these lines would break the expectations below.
const std::string OPEN_FAILED = "COMポートのオープンに失敗しました\n";
const std::string WRITE_FAILED = "output.bmpの書き込みに失敗しました\n";
const std::string PORT_LOST = "COMポートとの通信に失敗しました\n";

// A run with these arguments after the program's name, speaking `language` (CAPTURE_LANG).
Outcome run(std::vector<const char*> arguments = {}, const char* language = "ja",
            long long ms_per_reading = 1000) {
    // The default moves the scripted clock by 1000 ms a reading, far too coarse for a run with
    // --timeout 1, which passes 1 instead. The argument vector holds plain pointers, so a string
    // built by the caller has to outlive this call.
    return captured_run(std::move(arguments), language, ms_per_reading);
}

TEST(RunCapture, WritesThePictureSilentlyAndReleasesThePortLast) {
    // Declared before anything that names a file: output.bmp is a relative name and resolves in
    // the current directory. As the first local it is also the last one destroyed.
    InTemporaryDirectory here;
    const std::vector<unsigned char> frame = random_frame_bytes(99);
    scripted_port::load(clean_stream(frame.data()));
    std::vector<unsigned char> file_at_close;
    // Takes a copy of the picture at the moment the port is closed. Were the port released before
    // the picture was in place, this copy would differ from the expected bytes even though the
    // file read after the run is right, so it pins down the order of the two steps.
    scripted_port::on_close([&] { file_at_close = read_file("output.bmp"); });

    const Outcome outcome = run();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.printed, "");
    EXPECT_EQ(scripted_port::opens(), 1);
    EXPECT_EQ(scripted_port::closes(), 1);
    const std::vector<unsigned char> expected = oracle_bitmap(frame.data());
    EXPECT_TRUE(read_file("output.bmp") == expected);
    EXPECT_TRUE(file_at_close == expected);
    // A single name in the directory means that no temporary file was left beside the picture; a
    // leftover would show as a second name.
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"output.bmp"});
}

TEST(RunCapture, WhenThePortCannotBeOpenedSaysSoAndTouchesNothing) {
    for (bool old_picture : {false, true}) {
        InTemporaryDirectory here;
        // Any bytes do for an old picture, since it is compared byte for byte and not read as a
        // bitmap. The loop also runs without one, because a failed open must neither change an
        // existing picture nor create one.
        const std::vector<unsigned char> old(100, 3);
        if (old_picture) {
            write_file("output.bmp", old);
        }
        // The port is given plenty of bits although its open fails, so that a count of 0 bits read
        // means that none were asked for, not that none were there.
        scripted_port::load(std::vector<int>(200000, 1), /*open_fails=*/true);

        const Outcome outcome = run();

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, OPEN_FAILED);
        EXPECT_EQ(scripted_port::bits_read(), 0u);
        // A port that did not open has nothing to release, so no close is expected here, whereas
        // the losses after a successful open further down expect one.
        EXPECT_EQ(scripted_port::closes(), 0);
        EXPECT_EQ(std::filesystem::exists("output.bmp"), old_picture);
        if (old_picture) {
            EXPECT_EQ(read_file("output.bmp"), old);
        }
        // The temporary file is made before the port is opened, so this count shows that the
        // failure path took it away again: one name with an old picture, none without.
        EXPECT_EQ(directory_listing().size(), old_picture ? 1u : 0u);
    }
}

TEST(RunCapture, WhenThePictureCannotBeWrittenSaysSoKeepsTheOldOneAndReleasesThePort) {
    InTemporaryDirectory here;
    const std::vector<unsigned char> old(20790, 5);
    write_file("output.bmp", old);
    const std::vector<unsigned char> frame = random_frame_bytes(99);
    scripted_port::load(clean_stream(frame.data()));

    // Declared outside the block so that it outlives the size limit, which is held for the run
    // alone and is gone before the results are compared.
    Outcome outcome;
    {
        // The 4096 bytes must stay below the size of the finished bitmap, so that the file can be
        // created but not filled. The failure then comes after the port was opened, which is why
        // one close is expected here and no open at all in the cases whose output is refused at
        // the start.
        FileSizeLimit full_disk(4096);
        outcome = run();
    }

    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.printed, WRITE_FAILED);
    EXPECT_EQ(outcome.on_error,
              "capture: output.bmpに書き込めません: "
              "ファイルが許される大きさを超えます(ファイルサイズの制限)\n");
    EXPECT_EQ(scripted_port::closes(), 1);
    EXPECT_FALSE(scripted_port::is_open());
    EXPECT_EQ(read_file("output.bmp"), old);
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"output.bmp"});
}

TEST(RunCapture, WhenThePortIsLostSaysSoKeepsTheOldPictureAndReleasesThePort) {
    // START is the number of bits before the frame: 100 ones, then 65 + 16 zeros, 181 in all. Bit
    // 40 lies among the ones, while 181 + 8 * 13824 / 3 = 181 + 36864 = 37045 lies a third of the
    // way into the frame, so the loss is tried both in the hunt and with part of a picture already
    // read.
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
            EXPECT_EQ(outcome.on_error,
                      "capture: /dev/ttyS0との通信に失敗しました: "
                      "入出力エラーです。アダプタを挿し直して、もう一度実行してください\n");
            // Bits count from 0, so for a loss at 40 there are 40 good reads, and the failing one
            // is counted too: 41. A larger number would mean that the run went on reading after
            // the port was lost.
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

// The temporary file is there from before the port is opened; no picture is, until the whole
// frame is in.
TEST(RunCapture, AnUnfinishedFrameMakesNoPicture) {
    InTemporaryDirectory here;
    const std::vector<unsigned char> frame = random_frame_bytes(99);
    std::vector<int> bits = clean_stream(frame.data());
    bits.resize(bits.size() - 1);  // the device goes away one bit before the end
    scripted_port::load(bits);

    // run_capture is called directly, with a null after the last argument as main would get it,
    // because an exception ends this run and passes through it. The script throws Exhausted when a
    // bit beyond the last one is asked for, where a real device would simply keep the run waiting.
    const char* const arguments[] = {"capture", nullptr};
    testing::internal::CaptureStdout();
    EXPECT_THROW(run_capture(1, arguments), scripted_port::Exhausted);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::vector<std::string> listing = directory_listing();
    // ASSERT and not EXPECT, since listing[0] is read next. The exception cuts the run off before
    // the temporary file is renamed or removed, so it is still there: output.bmp. and 16 more
    // characters, in the picture's own directory and under a name that cannot be mistaken for the
    // finished picture.
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].rfind("output.bmp.", 0), 0u);
    EXPECT_EQ(listing[0].size(), std::string("output.bmp.").size() + 16);
    std::filesystem::remove(listing[0]);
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
        // The target already exists with other bytes, so the case covers replacing a picture in a
        // subdirectory as well as leaving the one in the current directory as it was.
        write_file("pictures/new.bmp", std::vector<unsigned char>(100, 1));
        const std::vector<unsigned char> frame = random_frame_bytes(98);
        scripted_port::load(clean_stream(frame.data()));
        // Built for the three forms but used for the one that ends in '=', giving
        // --output=pictures/new.bmp as a single argument. It has to be a named string, because run
        // is handed its c_str() pointer. The other two forms pass the file's name as an argument
        // of its own.
        const std::string glued = std::string(form) + "pictures/new.bmp";

        const Outcome outcome = form[std::string(form).size() - 1] == '='
                                    ? run({glued.c_str()})
                                    : run({form, "pictures/new.bmp"});

        // The three results are compared as one vector, so that a failure shows the status and
        // both streams side by side.
        EXPECT_EQ((std::vector<std::string>{std::to_string(outcome.status), outcome.printed,
                                            outcome.on_error}),
                  (std::vector<std::string>{"0", "", ""}));
        EXPECT_TRUE(read_file("pictures/new.bmp") == oracle_bitmap(frame.data()));
        EXPECT_EQ(read_file("output.bmp"), old);
        EXPECT_EQ(directory_listing(), (std::vector<std::string>{"output.bmp", "pictures"}));
        // directory_listing looks at the current directory, so the case steps into pictures to see
        // that no temporary file was left beside the new picture, and steps back out before the
        // temporary directory is given up.
        std::filesystem::current_path("pictures");
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"new.bmp"});
        std::filesystem::current_path("..");
        EXPECT_EQ(scripted_port::closes(), 1);
    }
}

// The message names the file as given; bytes that would drive a terminal show as '?'. A picture
// that cannot be written is known before the port is opened: no clock pulse is spent on it.
TEST(RunCapture, WhenTheNamedPictureCannotBeWrittenSaysWhich) {
    struct Case {
        const char* picture;
        const char* printed;
        const char* shown;  // on standard error
    };
    const Case cases[] = {
        {"pictures/new.bmp", "pictures/new.bmpの書き込みに失敗しました\n", "pictures/new.bmp"},
        {"pictures/画像.bmp", "pictures/画像.bmpの書き込みに失敗しました\n", "pictures/画像.bmp"},
        {"pictures/a\x1b[2J\x7f\tb.bmp", "pictures/a?[2J??b.bmpの書き込みに失敗しました\n",
         "pictures/a?[2J??b.bmp"},
        {"pictures/a\xc2\x9b"
         "2Jb.bmp",
         "pictures/a?2Jb.bmpの書き込みに失敗しました\n", "pictures/a?2Jb.bmp"},  // C1 CSI
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        InTemporaryDirectory here;
        // A directory stands at the picture's name, and another one inside it keeps it from being
        // empty, so that a rename or a plain rmdir could not clear it away unnoticed.
        // create_directories makes pictures on the way.
        std::filesystem::create_directories(std::string(c.picture) + "/inside");
        const std::vector<unsigned char> frame = random_frame_bytes(97);
        scripted_port::load(clean_stream(frame.data()));

        const Outcome outcome = run({"-o", c.picture});

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, c.printed);
        EXPECT_EQ(outcome.on_error, std::string("capture: ") + c.shown +
                                        "に書き込めません: ディレクトリです。"
                                        "置き換えるのは通常のファイルだけです\n");
        EXPECT_TRUE(std::filesystem::is_directory(std::string(c.picture) + "/inside"));
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"pictures"});
        std::filesystem::current_path("pictures");
        EXPECT_EQ(directory_listing().size(), 1u) << "no temporary file";
        std::filesystem::current_path("..");
        EXPECT_EQ(scripted_port::opens(), 0);
    }
}

TEST(RunCapture, AnOutputThatCannotBeCreatedFailsBeforeThePortIsOpened) {
    // Ways in which a path fails before any file is created: the parent is missing, the name
    // belongs to a directory, with and without a closing slash, or the parent is itself a file.
    // The name is repeated as it was given, so the slash stays in the message.
    const struct {
        const char* name;
        const char* picture;
        const char* reason;
    } cases[] = {
        {"missing directory", "no-such-dir/x.bmp", "no such file or directory"},
        {"a directory", "pictures", "it is a directory, and only a regular file is replaced"},
        {"a directory, with a slash", "pictures/",
         "it is a directory, and only a regular file is replaced"},
        {"through a file", "file/x.bmp", "a part of the path is not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InTemporaryDirectory here;
        std::filesystem::create_directory("pictures");
        // Gives the last case its parent that is a regular file: creating file/x.bmp fails with
        // ENOTDIR, which the message puts in terms of a part of the path.
        write_file("file", {1, 2, 3});
        // A device that never starts: the run would wait for ever.
        scripted_port::load(std::vector<int>(1000, 0));

        const Outcome outcome = run({"-o", c.picture}, "en");

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, std::string(c.picture) + "の書き込みに失敗しました\n");
        EXPECT_EQ(outcome.on_error,
                  std::string("capture: cannot write ") + c.picture + ": " + c.reason + "\n");
        EXPECT_EQ(scripted_port::opens(), 0);
        EXPECT_EQ(scripted_port::bits_read(), 0u);
        EXPECT_EQ(directory_listing(), (std::vector<std::string>{"file", "pictures"}));
        EXPECT_TRUE(std::filesystem::is_empty("pictures"));
    }
}

// After the fixed line on standard output, one line on standard error: the port, the reason, and
// the hint where one is known.
TEST(RunCapture, AFailedOpenSaysWhyOnStandardError) {
    // The fault and the error number together choose the words. EWOULDBLOCK and EBUSY both come
    // under HELD and mean the same to the user; NAME_REFUSED has number 0 and still gets a reason;
    // under OTHER, EIO has the program's own wording and ELOOP falls back to strerror. A hint
    // follows for NO_SUCH_PORT and NO_PERMISSION, where the user can do something about it.
    const struct {
        PortOpenFailure failure;
        const char* language;
        const char* port;
        std::string said;
    } cases[] = {
        {{PortOpenFault::NO_SUCH_PORT, ENOENT},
         "en",
         "/dev/ttyUSB3",
         "capture: cannot open /dev/ttyUSB3: no such file or directory; capture --list-ports "
         "shows the ports there are\n"},
        {{PortOpenFault::NO_PERMISSION, EACCES},
         "en",
         "/dev/ttyUSB0",
         "capture: cannot open /dev/ttyUSB0: permission denied; the user needs the dialout group "
         "(log in again after joining) or the udev rule 60-capture-usb-adapters.rules\n"},
        {{PortOpenFault::HELD, EWOULDBLOCK},
         "en",
         "/dev/ttyS0",
         "capture: cannot open /dev/ttyS0: another program has it open\n"},
        {{PortOpenFault::NOT_A_PORT, ENOTTY},
         "en",
         "/dev/null",
         "capture: cannot open /dev/null: not a serial port\n"},
        {{PortOpenFault::NAME_REFUSED, 0},
         "en",
         "LPT1",
         "capture: cannot open LPT1: not a port name (COM1, COM12, \\\\.\\COM3)\n"},
        {{PortOpenFault::OTHER, EIO},
         "en",
         "/dev/tty\x1b[2J",
         "capture: cannot open /dev/tty?[2J: input/output error\n"},
        // One the table does not have: the system's words.
        {{PortOpenFault::OTHER, ELOOP},
         "ja",
         "/dev/ttyS0",
         std::string("capture: /dev/ttyS0を開けません: ") + std::strerror(ELOOP) + "\n"},
        {{PortOpenFault::NO_SUCH_PORT, ENOENT},
         "ja",
         "/dev/ttyUSB3",
         "capture: /dev/ttyUSB3を開けません: そのようなファイルやディレクトリはありません。"
         "capture --list-portsで"
         "ポートの一覧が見られます\n"},
        {{PortOpenFault::HELD, EBUSY},
         "ja",
         "/dev/ttyS0",
         "capture: /dev/ttyS0を開けません: ほかのプログラムが使用中です\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        InTemporaryDirectory here;
        scripted_port::load({}, /*open_fails=*/true);
        scripted_port::fail_open_with(c.failure);

        const Outcome outcome = run({"-p", c.port}, c.language);

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, OPEN_FAILED);
        EXPECT_EQ(outcome.on_error, c.said);
        EXPECT_TRUE(directory_listing().empty());
    }
}

// --timeout ends only the wait for the start pattern: a device that starts in time gives its
// picture, one that does not gives the line and status 3, the old picture kept.
TEST(RunCapture, TimeoutGivesUpOnlyWhileWaitingForTheStartPattern) {
    const std::vector<unsigned char> frame = random_frame_bytes(95);
    // At 1 ms a reading, the limit of 1 s is about 1000 bits. After 700 zeros the start pattern is
    // complete at 700 + 100 + 81 = 881 bits, inside the limit, and the 8 * 13824 = 110592 bits of
    // the frame that follow are not held against it. With 2000 zeros the limit passes while the
    // line is still silent.
    const struct {
        const char* name;
        int silent_bits;  // zeros before the start pattern
        const char* language;
        int status;
        std::string said;
    } cases[] = {
        // The clock moves 1 ms each time it is read, once a bit of the hunt: 1000 bits a second.
        {"starts in time", 700, "en", 0, ""},
        {"silent too long", 2000, "en", 3,
         "capture: no start signal from the device on /dev/ttyS0 within 1 s; no picture was "
         "written\n"},
        {"silent too long, in Japanese", 2000, "ja", 3,
         "capture: /dev/ttyS0のデバイスから1秒のうちに開始信号がありませんでした。画像は書き込んで"
         "いません\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InTemporaryDirectory here;
        const std::vector<unsigned char> old(20790, 2);
        write_file("output.bmp", old);
        std::vector<int> bits(static_cast<std::size_t>(c.silent_bits), 0);
        const std::vector<int> clean = clean_stream(frame.data());
        bits.insert(bits.end(), clean.begin(), clean.end());
        scripted_port::load(bits);

        // The last argument must be 1 here: with the default of 1000 a single reading would use up
        // the whole second, and the device that starts in time would be given up too.
        const Outcome outcome = run({"--timeout", "1"}, c.language, 1);

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.printed, "");
        EXPECT_EQ(outcome.on_error, c.said);
        EXPECT_EQ(scripted_port::closes(), 1);
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"output.bmp"});
        if (c.status == 0) {
            EXPECT_TRUE(read_file("output.bmp") == oracle_bitmap(frame.data()));
        } else {
            EXPECT_EQ(read_file("output.bmp"), old);
            // Giving up is expected near bit 1000. The bound of 1100 leaves a little room for that
            // and is still well short of the 2000 zeros, so a run that waited for the start
            // pattern would fail here.
            EXPECT_LT(scripted_port::bits_read(), 1100u);
        }
    }
}

// A way slower than the adapter allows, or a driver's copy, is said once as the capture starts,
// with the fix; the fastest way says nothing.
TEST(RunCapture, SaysOnceWhenAFasterWayCouldNotBeHad) {
    // The way, the reason for falling back and the driver choose the text together. FTDI_BITBANG,
    // and SERIAL with no reason, say nothing; SERIAL with a reason names the cure or the setting
    // behind it. DRIVER_REPORTS warns even with no reason, since a picture read that way can be
    // damaged unnoticed, and usbser gets a note on CTS and RTS that cdc_acm does not.
    const struct {
        PortDescription description;
        const char* language;
        std::string said;
    } cases[] = {
        {{PortWay::SERIAL, PortFallBack::NONE, "", ""}, "en", ""},
        {{PortWay::FTDI_BITBANG, PortFallBack::NONE, "FT232R", "ftdi_sio"}, "en", ""},
        {{PortWay::SERIAL, PortFallBack::NO_USB_ACCESS, "", "ftdi_sio"},
         "en",
         "capture: /dev/ttyUSB0: the adapter's USB node cannot be opened, so each bit takes three "
         "calls through its driver and a picture takes minutes; for the fast path, install the "
         "udev rule 60-capture-usb-adapters.rules and join the dialout group\n"},
        {{PortWay::SERIAL, PortFallBack::TURNED_OFF, "", "ftdi_sio"},
         "en",
         "capture: /dev/ttyUSB0: CAPTURE_USB_BITBANG=off turns the fast path off; a picture takes "
         "minutes\n"},
        {{PortWay::DRIVER_REPORTS, PortFallBack::NO_USB_ACCESS, "", "pl2303"},
         "en",
         "capture: /dev/ttyUSB0 (pl2303 driver's reports): read through the driver's copy of the "
         "adapter's line reports: a picture takes many minutes, and may (rarely) be damaged "
         "without a word; for live reads, give access to the adapter's USB node: install the udev "
         "rule 60-capture-usb-adapters.rules and join the dialout group\n"},
        {{PortWay::DRIVER_REPORTS, PortFallBack::NONE, "", "cdc_acm"},
         "en",
         "capture: /dev/ttyUSB0 (cdc_acm driver's reports): read through the driver's copy of the "
         "adapter's line reports: a picture takes many minutes, and may (rarely) be damaged "
         "without a word; an adapter read live (FTDI, CH340, PL2303) avoids this\n"},
        {{PortWay::DRIVER_REPORTS, PortFallBack::NONE, "", "usbser"},
         "en",
         "capture: /dev/ttyUSB0 (usbser driver's reports): read through the driver's copy of the "
         "adapter's line reports: a picture takes many minutes, and may (rarely) be damaged "
         "without a word; the class driver reads no CTS, and a change of RTS alone may not reach "
         "the device; an adapter read live (FTDI, CH340, PL2303) avoids this\n"},
        {{PortWay::DRIVER_REPORTS, PortFallBack::NO_USB_ACCESS, "", "ch341"},
         "ja",
         "capture: /dev/ttyUSB0 (ch341ドライバの報告): "
         "アダプタの信号線をドライバの控えから読みます。"
         "1枚に何分もかかり、まれに画像が知らせなく壊れることがあります。ライブで読むには、アダプタ"
         "の"
         "USBノードを開けるようにしてください(udevルール60-capture-usb-adapters.rules、dialout"
         "グループ)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said.substr(0, 60));
        InTemporaryDirectory here;
        const std::vector<unsigned char> frame = random_frame_bytes(94);
        scripted_port::load(clean_stream(frame.data()));
        scripted_port::describe_as(c.description);

        const Outcome outcome = run({"-p", "/dev/ttyUSB0"}, c.language);

        // The warning changes nothing else: status 0, an empty standard output and an exact
        // picture are asked of the slow ways just as of the fast ones.
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.printed, "");
        EXPECT_EQ(outcome.on_error, c.said);
        EXPECT_TRUE(read_file("output.bmp") == oracle_bitmap(frame.data()));
    }
}

// A fast path that gives its adapter back while hunting goes on another way: that way's warning
// is printed then, as the start would print it, and only when the way did change.
TEST(RunCapture, SaysTheNewWayWhenTheWayChangesAfterTheStart) {
    const PortDescription LIVE = {PortWay::LIVE_REGISTERS, PortFallBack::NONE, "CH340", "ch341"};
    const PortDescription BITBANG = {PortWay::FTDI_BITBANG, PortFallBack::NONE, "FT232R",
                                     "ftdi_sio"};
    const PortDescription D2XX = {PortWay::FTDI_BITBANG, PortFallBack::NONE, "FT232R", "FTDIBUS"};
    // The 200 ones put before the stream join its own 100, so the frame starts at bit 300 + 65 +
    // 16 = 381. The last case restarts at 381 + 800 = 1181, a hundred bytes into the frame.
    constexpr std::size_t START = 300 + 65 + 16;
    // A restart during the hunt costs bits that belong to no picture, so those cases still save
    // one and end with 0. Inside the frame, the bits already read cannot be joined to what comes
    // after, so the new way's warning is printed first and the run then ends as for a lost port,
    // although the script itself loses none. The case with the same way before and after shows
    // that a restart alone prints nothing.
    const struct {
        const char* what;
        PortDescription before, after;
        std::size_t restart_at;
        const char* language;
        int status;
        std::string said;
    } cases[] = {
        {"live reads to the driver's copy",
         LIVE,
         {PortWay::DRIVER_REPORTS, PortFallBack::REFUSED, "CH340", "ch341"},
         40,
         "en",
         0,
         "capture: /dev/ttyUSB0 (ch341 driver's reports): read through the driver's copy of the "
         "adapter's line reports: a picture takes many minutes, and may (rarely) be damaged "
         "without a word; the adapter refused the fast path\n"},
        {"bit-bang to the serial port",
         BITBANG,
         {PortWay::SERIAL, PortFallBack::REFUSED, "FT232R", "ftdi_sio"},
         120,  // in the gap hunt: 100 ones are in
         "en",
         0,
         "capture: /dev/ttyUSB0: the adapter refused the fast path; it is read the slow way, and "
         "a picture takes minutes\n"},
        {"D2XX to the COM port",
         D2XX,
         {PortWay::DRIVER_REPORTS, PortFallBack::REFUSED, "FT232R", "FTDIBUS"},
         0,
         "ja",
         0,
         "capture: /dev/ttyUSB0 (FTDIBUSドライバの報告): "
         "アダプタの信号線をドライバの控えから読みます。1枚に何分もかかり、まれに画像が知らせなく"
         "壊れることがあります。アダプタが速い読み方を拒みました\n"},
        {"a restart on the same way", LIVE, LIVE, 40, "en", 0, ""},
        {"mid-frame: said, then the port is lost",
         LIVE,
         {PortWay::DRIVER_REPORTS, PortFallBack::REFUSED, "CH340", "ch341"},
         START + 800,
         "en",
         -1,
         "capture: /dev/ttyUSB0 (ch341 driver's reports): read through the driver's copy of the "
         "adapter's line reports: a picture takes many minutes, and may (rarely) be damaged "
         "without a word; the adapter refused the fast path\n"
         "capture: communication with /dev/ttyUSB0 failed: input/output error; reconnect the "
         "adapter and run again\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InTemporaryDirectory here;
        const std::vector<unsigned char> frame = random_frame_bytes(95);
        // Ones enough for the idle hunt after a restart among them.
        std::vector<int> bits;
        // A restart at bit 120 throws away the ones counted so far and leaves about 180 before the
        // gap, enough for the 100 that the hunt needs. With the stream's own 100 alone, a restart
        // at bit 40 would leave about 60 and the start pattern would be missed.
        append_run(bits, 1, 200);
        const std::vector<int> clean = clean_stream(frame.data());
        bits.insert(bits.end(), clean.begin(), clean.end());
        scripted_port::load(bits);
        // The first description is in force as the run starts and the second takes over at the
        // restart. The ways before the restart are fast ones that warn of nothing, so the expected
        // text holds no more than the second way's warning.
        scripted_port::describe_as(c.before);
        scripted_port::describe_after_restart(c.after);
        scripted_port::restart_at(c.restart_at);

        const Outcome outcome = run({"-p", "/dev/ttyUSB0"}, c.language);

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.printed, c.status == 0 ? "" : PORT_LOST);
        EXPECT_EQ(outcome.on_error, c.said);
        EXPECT_EQ(scripted_port::restarts(), 1);
        if (c.status == 0) {
            EXPECT_TRUE(read_file("output.bmp") == oracle_bitmap(frame.data()));
        } else {
            EXPECT_TRUE(directory_listing().empty());
        }
    }
}

TEST(RunCapture, OpensThePortTheOptionNamesOverTheSetting) {
    struct Case {
        const char* setting;  // CAPTURE_PORT; null: unset
        std::vector<const char*> arguments;
        const char* opened;
    };
    // An option wins over CAPTURE_PORT whether that is set, unset or empty. With neither, the open
    // gets a null setting, which is recorded as "(null)". A name goes through as it stands: COM3
    // reaches the open unchanged.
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
        // The open is made to fail so that a case ends as soon as the name has been handed over.
        // The name is recorded all the same, and no bits are needed.
        scripted_port::load({}, /*open_fails=*/true);

        const Outcome outcome = run(c.arguments);
        // Unset right after the run, so that neither the next case nor a later test in this
        // process, such as those that expect /dev/ttyS0, inherits the setting.
        unsetenv("CAPTURE_PORT");

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, OPEN_FAILED);
        EXPECT_EQ(scripted_port::opens(), 1);
        EXPECT_EQ(scripted_port::opened_setting(), c.opened);
    }
}

// Asked for the help or the version, or refused: the port is not opened and no file touched.
TEST(RunCapture, AnswersOrRefusesWithoutOpeningThePort) {
    // One character above the limit, the shortest name that has to be refused. This string and the
    // two long words below are kept in variables because the cases hold c_str() pointers to them.
    const std::string too_long(MOST_PICTURE_NAME_CHARS + 1, 'n');
    const std::string long_option = "--" + std::string(100, 'x');
    std::string long_word;
    // An argument is cut to 60 bytes when it is shown. Two dashes and 100 x come out as the
    // dashes, 58 x and three dots. This character takes three bytes in UTF-8, so 30 of them make
    // 90 bytes, and the cut at 60 falls after the twentieth, between two characters.
    for (int i = 0; i < 30; ++i) long_word += "ポ";
    struct Case {
        std::vector<const char*> arguments;
        int status;
        const char* printed_start;  // the start of standard output, or all of it when refused
        std::string on_error;
        const char* language = "ja";
    };
    // Mistakes in the arguments end with this pointer to the help. A lone --preview without a
    // terminal gets its reason and no pointer, since the arguments as such are right.
    const std::string end = " (使い方: capture --help)\n";
    const std::string english_end = " (usage: capture --help)\n";
    // The whole line is read before anything is done, so -h or --list-ports beside an unknown
    // option is refused and prints no help or list. -o and --output count as one option, and the
    // message names the form that came second. A value is taken even when it starts with a dash,
    // so --timeout -3 is refused for its range and not as a missing value. -o - and --preview
    // clash in either order.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: capture [OPTION]...\n", "", "en"},
        {{"--bogus"}, 2, "", "capture: unknown option: --bogus" + english_end, "en"},
        {{"-o"}, 2, "", "capture: -o needs a value" + english_end, "en"},
        // Standard input and error are no terminal here.
        {{"--preview"},
         2,
         "",
         "capture: --preview needs standard input and standard error on a terminal\n",
         "en"},
        {{"--preview", "-o", "-"},
         2,
         "",
         "capture: --preview saves what it shows into files: it cannot go with -o -" + english_end,
         "en"},
        {{"-o", "-", "--preview"},
         2,
         "",
         "capture: --previewは見せた画像をファイルに保存します。-o -とは使えません" + end},
        {{"-p", "a", "-p", "b"}, 2, "", "capture: -p can be given only once" + english_end, "en"},
        {{"x.bmp"}, 2, "", "capture: unexpected argument: x.bmp" + english_end, "en"},
        {{"-o", too_long.c_str()},
         2,
         "",
         "capture: the output file's name is too long" + english_end,
         "en"},
        {{"--timeout", "0"},
         2,
         "",
         "capture: --timeout takes a whole number of seconds from 1 to 1000000: 0" + english_end,
         "en"},
        {{"--timeout=1.5"},
         2,
         "",
         "capture: --timeout takes a whole number of seconds from 1 to 1000000: 1.5" + english_end,
         "en"},
        {{"--timeout", "-3"},
         2,
         "",
         "capture: --timeout takes a whole number of seconds from 1 to 1000000: -3" + english_end,
         "en"},
        {{"--timeout"}, 2, "", "capture: --timeout needs a value" + english_end, "en"},
        {{"--timeout=9", "--timeout=9"},
         2,
         "",
         "capture: --timeout can be given only once" + english_end,
         "en"},
        {{"--timeout", "1000001"},
         2,
         "",
         "capture: --timeoutの値は1から1000000までの整数の秒数です: 1000001" + end},
        {{"-t", "5"}, 2, "", "capture: 不明なオプションです: -t" + end},
        // The port list opens no port; what it lists is this machine's (the black-box tests
        // look at it).
        {{"--list-ports", "--bogus"},
         2,
         "",
         "capture: unknown option: --bogus" + english_end,
         "en"},
        {{"-l", "-o", "a.bmp"},
         2,
         "",
         "capture: -l, --help and --version go alone, with no other argument: -o" + english_end,
         "en"},
        {{"-l"}, 0, "", ""},
        {{"--help"}, 0, "使い方: capture [オプション]\n", ""},
        {{"-h", "--bogus"}, 2, "", "capture: 不明なオプションです: --bogus" + end},
        {{"--version", "extra"}, 2, "", "capture: 余分な引数です: extra" + end},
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
        // A whole picture is on offer, so a run that went on by mistake would finish and replace
        // output.bmp instead of stalling, and the checks below would show it.
        scripted_port::load(clean_stream(random_frame_bytes(96).data()));

        const Outcome outcome = run(c.arguments, c.language);

        EXPECT_EQ(outcome.status, c.status);
        if (c.status == 0) {
            // rfind with position 0 can match at the very start and nowhere else, which makes this
            // a prefix check. For -l the prefix is empty because the list depends on the machine,
            // so what is asked of it is the closing newline.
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

// Only a regular file is ever replaced: whatever else stands at the picture's name is refused
// before the port is opened, and left as it was.
TEST(RunCapture, RefusesWhatIsNoRegularFileBeforeThePortIsOpened) {
    namespace fs = std::filesystem;
    // make puts the object at the name and tells whether it could. It is called in the loop, once
    // the temporary directory has been entered, because the names are relative.
    const struct {
        const char* name;
        const char* picture;         // null: the default, output.bmp
        std::function<bool()> make;  // false: cannot be made here (mknod needs root)
        const char* said;
    } cases[] = {
        {"a FIFO", "fifo", [] { return mkfifo("fifo", 0600) == 0; },
         "capture: cannot write fifo: it is a FIFO, and only a regular file is replaced\n"},
        {"a link to a file", "link",
         [] {
             // The target is a regular file, which could be replaced, and the link is refused all
             // the same: what counts is what stands at the name itself, not what it leads to. The
             // link to a device and the dangling one get the same answer.
             write_file("target", {7});
             return symlink("target", "link") == 0;
         },
         "capture: cannot write link: it is a symbolic link, and only a regular file is replaced; "
         "to write where it points: -o \"$(readlink -f link)\"\n"},
        {"output.bmp a link to a device", nullptr,
         [] { return symlink("/dev/null", "output.bmp") == 0; },
         "capture: cannot write output.bmp: it is a symbolic link, and only a regular file is "
         "replaced; to write where it points: -o \"$(readlink -f output.bmp)\"\n"},
        {"a dangling link", "dangling", [] { return symlink("nowhere", "dangling") == 0; },
         "capture: cannot write dangling: it is a symbolic link, and only a regular file is "
         "replaced; to write where it points: -o \"$(readlink -f dangling)\"\n"},
        {"a socket", "socket",
         [] {
             // bind creates the socket's name in the file system and closing the descriptor does
             // not remove it, so the object is still there for the run. The short relative name
             // fits sun_path, a small fixed array that a full path could overrun.
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strcpy(address.sun_path, "socket");
             const bool bound =
                 bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             close(fd);
             return bound;
         },
         "capture: cannot write socket: it is a socket, and only a regular file is replaced\n"},
        {"a character device", "null",
         [] { return mknod("null", S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "capture: cannot write null: it is a character device, and only a regular file is "
         "replaced\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InTemporaryDirectory here;
        if (!c.make()) {
            std::printf("(%s: cannot be made here, left out)\n", c.name);
            continue;
        }
        const char* name = c.picture != nullptr ? c.picture : "output.bmp";
        struct stat before {};
        // lstat looks at a link itself, where stat would follow it and fail for the dangling one.
        // Inode number and mode are compared again after the run: a file renamed over the name
        // would bring an inode of its own, even if its name stayed the same in the listing.
        ASSERT_EQ(lstat(name, &before), 0);
        const std::vector<std::string> listing = directory_listing();
        scripted_port::load(clean_stream(random_frame_bytes(90).data()));

        const Outcome outcome = c.picture != nullptr ? run({"-o", c.picture}, "en") : run({}, "en");

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, std::string(name) + "の書き込みに失敗しました\n");
        EXPECT_EQ(outcome.on_error, c.said);
        EXPECT_EQ(scripted_port::opens(), 0);
        struct stat after {};
        ASSERT_EQ(lstat(name, &after), 0);
        EXPECT_EQ((after.st_ino == before.st_ino) && (after.st_mode == before.st_mode), true);
        EXPECT_EQ(directory_listing(), listing) << "no temporary file";
    }
}

// After the fixed line, why the port was lost: the system's error in the user's words, or that
// the driver's copy of the lines came too late to trust.
TEST(RunCapture, ALostPortSaysWhy) {
    // A stale report has its own text and needs no error number. For a system error the number
    // picks the reason: ENODEV asks whether the adapter was unplugged, 0 says that the port
    // stopped answering, and ELOOP, for which there are no words of the program's own, takes
    // strerror's with the usual advice to reconnect.
    const struct {
        PortLostReason reason;
        const char* language;
        std::string said;
    } cases[] = {
        {{PortLoss::STALE_REPORT, 0},
         "en",
         "capture: communication with /dev/ttyS0 failed: the driver's report of the lines came too "
         "late to trust the bit read; a busy machine delays the reports: try again, or use an "
         "adapter read live (FTDI, CH340, PL2303)\n"},
        {{PortLoss::STALE_REPORT, 0},
         "ja",
         "capture: /dev/ttyS0との通信に失敗しました: "
         "ドライバの信号線の報告が遅すぎて、読んだビットを"
         "信用できません。マシンが混んでいると報告が遅れます。やり直すか、ライブで読めるアダプタ"
         "(FTDI、CH340、PL2303)を使ってください\n"},
        {{PortLoss::SYSTEM_ERROR, ENODEV},
         "en",
         "capture: communication with /dev/ttyS0 failed: the device is gone; was the adapter "
         "unplugged? Reconnect it and run again\n"},
        {{PortLoss::SYSTEM_ERROR, ENODEV},
         "ja",
         "capture: /dev/ttyS0との通信に失敗しました: デバイスがなくなりました。アダプタが抜かれて"
         "いませんか。挿し直して、もう一度実行してください\n"},
        {{PortLoss::SYSTEM_ERROR, 0},
         "en",
         "capture: communication with /dev/ttyS0 failed: the port stopped answering; reconnect "
         "the adapter and run again\n"},
        {{PortLoss::SYSTEM_ERROR, ELOOP},
         "en",
         std::string("capture: communication with /dev/ttyS0 failed: ") + std::strerror(ELOOP) +
             "; reconnect the adapter and run again\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        InTemporaryDirectory here;
        scripted_port::load(clean_stream(random_frame_bytes(91).data()));
        // Bit 300 is past the 181 bits of the start pattern and 119 bits into the frame, so part
        // of a picture has been read by then and has to be dropped without leaving a file.
        scripted_port::lose_at(300);
        scripted_port::lose_with(c.reason);

        const Outcome outcome = run({}, c.language);

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, PORT_LOST);
        EXPECT_EQ(outcome.on_error, c.said);
        EXPECT_TRUE(directory_listing().empty());
    }
}

// The picture is saved and stays: the adapter that could not be given back is said, status 0.
TEST(RunCapture, AGiveBackThatFailedIsSaidAfterASavedPicture) {
    for (const char* language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        InTemporaryDirectory here;
        const std::vector<unsigned char> frame = random_frame_bytes(92);
        scripted_port::load(clean_stream(frame.data()));
        // The port is given back after the picture has been put in place, so this failure can be
        // reported but cannot take the picture back: hence a line on standard error together with
        // status 0 and an exact file.
        scripted_port::give_back_fails(true);

        const Outcome outcome = run({"-p", "/dev/ttyUSB0"}, language);

        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.printed, "");
        EXPECT_EQ(outcome.on_error,
                  std::string(language) == "en"
                      ? "capture: /dev/ttyUSB0 was not given back to its driver: its tty did not "
                        "come back within 2 s; unplug the adapter and plug it in again\n"
                      : "capture: /dev/ttyUSB0をドライバに返せませんでした(2秒のうちにttyが戻り"
                        "ません)。アダプタを抜いて挿し直してください\n");
        EXPECT_TRUE(read_file("output.bmp") == oracle_bitmap(frame.data()));
    }
}

// -o -: the picture's bytes on standard output and nothing else there; no file is made; the
// result lines go to standard error.
TEST(RunCapture, WritesThePictureToStandardOutputWithMinusAsTheName) {
    {
        InTemporaryDirectory here;
        const std::vector<unsigned char> frame = random_frame_bytes(93);
        scripted_port::load(clean_stream(frame.data()));

        const Outcome outcome = run({"-o", "-"});

        EXPECT_EQ(outcome.status, 0);
        const std::vector<unsigned char> expected = oracle_bitmap(frame.data());
        // Built from a pair of iterators, the string keeps the zero bytes a bitmap contains; built
        // from a character pointer it would end at the first of them.
        EXPECT_TRUE(outcome.printed == std::string(expected.begin(), expected.end()));
        EXPECT_EQ(outcome.on_error, "");
        EXPECT_TRUE(directory_listing().empty());
        EXPECT_EQ(scripted_port::closes(), 1);
    }
    {
        InTemporaryDirectory here;
        scripted_port::load(clean_stream(random_frame_bytes(93).data()));
        // By bit 500 the frame has begun, and still nothing may reach standard output: the bitmap
        // is not sent piece by piece as the bits come in. The fixed line moves to standard error,
        // ahead of the reason, since whoever reads the pipe would take it for picture data.
        scripted_port::lose_at(500);

        const Outcome outcome = run({"-o", "-"});

        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.printed, "");
        EXPECT_EQ(outcome.on_error,
                  PORT_LOST +
                      "capture: /dev/ttyS0との通信に失敗しました: "
                      "入出力エラーです。アダプタを挿し直して、もう一度実行してください\n");
        EXPECT_TRUE(directory_listing().empty());
    }
}

// A terminal would be driven by the picture's bytes; a standard output closed at the start is
// some other file by now. Refused before the port is opened.
TEST(RunCapture, RefusesMinusOntoATerminalOrAClosedStandardOutput) {
    const struct {
        bool terminal;
        bool closed;
        std::string said;
    } cases[] = {
        {true, false,
         "capture: -o - writes the picture to standard output, which is a terminal here: send it "
         "to a file or a pipe (usage: capture --help)\n"},
        {false, true,
         "capture: -o - writes the picture to standard output, which was closed (usage: capture "
         "--help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        InTemporaryDirectory here;
        scripted_port::load(clean_stream(random_frame_bytes(94).data()));
        // run_capture is called directly here, so the case sets up for itself the language, the
        // terminal's answers and the two captures. The reset comes first, so that the answers
        // given by output_as are the ones in force during the run.
        setenv("CAPTURE_LANG", "en", 1);
        scripted_terminal::reset(false);
        scripted_terminal::output_as(c.terminal, c.closed);
        const char* const arguments[] = {"capture", "-o", "-", nullptr};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = run_capture(3, arguments);
        unsetenv("CAPTURE_LANG");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        // The same status as for arguments that cannot be understood, and not the -1 of a failed
        // write: the request is turned down before any work is done.
        EXPECT_EQ(status, 2);
        EXPECT_EQ(scripted_port::opens(), 0);
        EXPECT_TRUE(directory_listing().empty());
    }
}

// The reader of the pipe has gone: the port is given back first, then the program ends as a
// broken pipe ends it.
TEST(RunCapture, ABrokenPipeEndsTheRunAfterThePortIsGivenBack) {
    InTemporaryDirectory here;
    scripted_port::load(clean_stream(random_frame_bytes(95).data()));
    scripted_terminal::reset(false);
    // Starts as true so that a port that is not closed at all fails the check too: it turns false
    // when the callback runs and finds that the broken-pipe ending has not been made yet.
    bool ended_before_close = true;
    scripted_port::on_close(
        [&] { ended_before_close = scripted_terminal::ended_by_broken_pipe(); });
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With the reading end closed, a write to the pipe fails with EPIPE. SIGPIPE is ignored
    // further down so that the write returns this error to the program instead of killing the test
    // process.
    close(ends[0]);
    // Text still buffered in stdout has to go out before descriptor 1 is replaced, or it would end
    // up in the broken pipe. The duplicate made next is the way back to the old output.
    std::fflush(stdout);
    const int kept_output = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    const char* const arguments[] = {"capture", "-o", "-", nullptr};
    testing::internal::CaptureStderr();
    run_capture(3, arguments);
    // A failed write leaves the error mark set on stdout, which the later tests share, so it is
    // cleared here. The signal's handling and the descriptor are put back next, ahead of the
    // checks, so that messages from those go to the real output.
    std::clearerr(stdout);
    std::signal(SIGPIPE, previous);
    dup2(kept_output, STDOUT_FILENO);
    close(kept_output);
    // The text is not compared, but the call is needed to end the capture and give standard error
    // back.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(scripted_terminal::ended_by_broken_pipe());
    EXPECT_FALSE(ended_before_close);
    EXPECT_EQ(scripted_port::closes(), 1);
}

}  // namespace

namespace {

// A run as main makes it, over an old picture, with a signal raised at bit `signal_at` of the
// stream or, when that is past it, as the port is closed; in a child of its own, since the
// signal stays recorded. Ends as the program would, or with 1 when the picture is not as the
// status says it must be.
void run_with_a_signal(std::size_t signal_at, int signal_number) {
    InTemporaryDirectory here;
    const std::vector<unsigned char> old(20790, 5);
    write_file("output.bmp", old);
    const std::vector<unsigned char> frame = random_frame_bytes(31);
    const std::vector<int> bits = clean_stream(frame.data());
    scripted_port::load(bits);
    // Bits count from 0, so a number below the size falls inside the stream. Otherwise the signal
    // is raised from the close, by which time the picture is already in place under its name, as
    // the first case above establishes.
    if (signal_at < bits.size()) {
        scripted_port::raise_at(signal_at, signal_number);
    } else {
        scripted_port::on_close([signal_number] { raise(signal_number); });
    }
    scripted_terminal::reset(false, 1000);
    // Comes before the run, so that a signal raised during it finds the recording in place.
    // run_end_finish then takes the run's status and settles how the process ends; the lines after
    // it are reached when it returns and no signal has ended the process.
    run_end_start();
    const char* const arguments[] = {"capture", nullptr};
    const int status = run_end_finish(run_capture(1, arguments));
    const bool saved = read_file("output.bmp") == oracle_bitmap(frame.data());
    const bool kept = read_file("output.bmp") == old;
    const bool alone = directory_listing() == std::vector<std::string>{"output.bmp"};
    // The conditional binds last: if output.bmp is alone in the directory and holds the right
    // picture, the child exits with the run's own status, otherwise with 1. The right picture is
    // the new one for status 0 and the old one for any other. _exit ends the child at once,
    // without running destructors or exit handlers.
    _exit(alone && (status == 0 ? saved : kept) ? status : 1);
}

// The rename is the point of no return: a signal during the give-back after it (up to seconds on
// a USB adapter) once gave status 130 with the new picture saved.
TEST(RunCapture, ASignalAfterThePictureIsSavedLetsTheRunEndWithStatusZero) {
    // The largest size_t lies past the end of any stream, so run_with_a_signal raises SIGINT from
    // the close. An exit code of 0 then says two things, that the status stood and that the new
    // picture was in place. The empty pattern accepts whatever is on standard error.
    EXPECT_EXIT(run_with_a_signal(static_cast<std::size_t>(-1), SIGINT), testing::ExitedWithCode(0),
                "");
}

// Before it, in the hunt, mid-frame or at the frame's last bit: the old picture is kept and the
// program ends by the signal.
TEST(RunCapture, ASignalBeforeTheRenameKeepsTheOldPictureAndEndsTheProgram) {
    const std::size_t frame_end = clean_stream(random_frame_bytes(31).data()).size();
    // Of the 181 + 110592 = 110773 bits, bit 50 is among the first ones, bit 55386 about half way,
    // and bit 110772 the last, as near to the rename as the stream can bring the signal. With
    // three signals at three places this makes nine child processes.
    for (std::size_t at : {std::size_t{50}, frame_end / 2, frame_end - 1}) {
        for (int number : {SIGINT, SIGTERM, SIGALRM}) {
            SCOPED_TRACE(testing::Message() << "bit " << at << ", signal " << number);
            // Asks for death by the signal itself and not for an exit code such as 130, because a
            // calling shell can tell the two apart.
            EXPECT_EXIT(run_with_a_signal(at, number), testing::KilledBySignal(number), "");
        }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/frame.h"
#include "link/frame_capture.h"
#include "link/port.h"
#include "tests/scripted_port.h"

namespace {

std::vector<unsigned char> random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(generator());
    }
    return bytes;
}

std::vector<int> random_bits(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<int> bits(count);
    for (auto& bit : bits) {
        bit = static_cast<int>(generator() & 1);
    }
    return bits;
}

void append(std::vector<int>& bits, const std::vector<int>& more) {
    bits.insert(bits.end(), more.begin(), more.end());
}

// A frame that a capture locked onto the wrong place would take for the picture.
std::vector<int> decoy_frame() {
    std::vector<unsigned char> decoy(FRAME_BYTES, 0x55);
    std::vector<int> bits;
    append_bytes(bits, decoy.data(), decoy.size());
    return bits;
}

struct StreamCase {
    std::string name;
    // Everything before the picture bytes; the picture follows.
    std::vector<int> (*lead_in)();
};

std::vector<int> plain() {
    std::vector<int> bits;
    append_run(bits, 1, 100);
    append_run(bits, 0, 65);
    append(bits, random_bits(16, 7));
    return bits;
}

std::vector<int> noise_first() {
    std::vector<int> bits = random_bits(5000, 11);
    append(bits, plain());
    return bits;
}

std::vector<int> ninety_nine_ones_then_zero() {
    std::vector<int> bits;
    // Locked on too early, or counting ones across the zeros, a capture takes the decoy.
    append_run(bits, 1, 99);
    append_run(bits, 0, 65);
    append_run(bits, 1, 1);
    append_run(bits, 0, 65);
    append_run(bits, 1, 16);
    append(bits, decoy_frame());
    append(bits, plain());
    return bits;
}

std::vector<int> ones_past_the_hundredth() {
    std::vector<int> bits;
    append_run(bits, 1, 250);
    append_run(bits, 0, 65);
    append(bits, random_bits(16, 5));
    return bits;
}

std::vector<int> sixty_four_zeros_then_one() {
    std::vector<int> bits;
    append_run(bits, 1, 100);
    append_run(bits, 0, 64);
    append_run(bits, 1, 1);
    append_run(bits, 0, 65);
    append(bits, random_bits(16, 3));
    return bits;
}

std::vector<int> gap_into_skip() {
    std::vector<int> bits;
    append_run(bits, 1, 100);
    append_run(bits, 0, 65 + 16);
    return bits;
}

std::vector<int> skipped_bits_all_ones() {
    std::vector<int> bits;
    append_run(bits, 1, 100);
    append_run(bits, 0, 65);
    append_run(bits, 1, 16);
    return bits;
}

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class CaptureStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(CaptureStreams, TakesThePictureThatFollowsTheStartPatternAndNotOneBitMore) {
    const std::vector<unsigned char> picture = random_bytes(FRAME_BYTES, 42);
    std::vector<int> bits = GetParam().lead_in();
    append_bytes(bits, picture.data(), picture.size());
    const std::size_t length = bits.size();
    append_run(bits, 1, 1000);  // what the device sends after the frame must stay unread
    scripted_port::load(bits);
    open_port(nullptr);

    FrameBuffer frame;
    std::memset(frame.bytes, 0xAA, sizeof frame.bytes);
    EXPECT_TRUE(capture_frame(frame));

    EXPECT_EQ(scripted_port::bits_read(), length);
    EXPECT_EQ(0, std::memcmp(frame.bytes, picture.data(), FRAME_BYTES));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CaptureStreams,
    testing::Values(StreamCase{"plain", plain}, StreamCase{"noise_first", noise_first},
                    StreamCase{"ninety_nine_ones_then_zero", ninety_nine_ones_then_zero},
                    StreamCase{"ones_past_the_hundredth", ones_past_the_hundredth},
                    StreamCase{"sixty_four_zeros_then_one", sixty_four_zeros_then_one},
                    StreamCase{"gap_into_skip", gap_into_skip},
                    StreamCase{"skipped_bits_all_ones", skipped_bits_all_ones}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(CaptureBytes, FirstBitIsTheMostSignificant) {
    // 1000 0001, 0111 1111 after the skip, then zeros for the rest of the frame
    std::vector<int> bits = plain();
    for (int bit : {1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1}) {
        bits.push_back(bit);
    }
    append_run(bits, 0, 8 * (FRAME_BYTES - 2));
    scripted_port::load(bits);
    open_port(nullptr);

    FrameBuffer frame;
    EXPECT_TRUE(capture_frame(frame));

    EXPECT_EQ(frame.bytes[0], 0x81);
    EXPECT_EQ(frame.bytes[1], 0x7F);
    EXPECT_EQ(frame.bytes[2], 0x00);
}

TEST(CaptureBytes, ZerosRunningPastTheGapAreSkippedThenTakenAsPicture) {
    std::vector<int> bits;
    append_run(bits, 1, 100);
    append_run(bits, 0, 65 + 16 + 8 + 2);  // the gap, the skip, byte 0 and two bits of byte 1
    append_run(bits, 1, 6);
    append_run(bits, 0, 8 * (FRAME_BYTES - 2));
    scripted_port::load(bits);
    open_port(nullptr);

    FrameBuffer frame;
    EXPECT_TRUE(capture_frame(frame));

    EXPECT_EQ(frame.bytes[0], 0x00);
    EXPECT_EQ(frame.bytes[1], 0x3F);
    EXPECT_EQ(scripted_port::bits_read(), bits.size());
}

TEST(CaptureWaits, AStreamOfOneLevelNeverCompletesAFrame) {
    for (int level : {0, 1}) {
        std::vector<int> bits;
        append_run(bits, level, 300000);
        scripted_port::load(bits);
        open_port(nullptr);
        FrameBuffer frame;
        EXPECT_THROW(capture_frame(frame), scripted_port::Exhausted) << "level " << level;
        EXPECT_EQ(scripted_port::bits_read(), bits.size());
    }
}

TEST(CaptureLost, EndsAtTheFirstFailedPulseInEveryPhase) {
    constexpr std::size_t START = 100 + 65 + 16;
    const struct {
        const char* phase;
        std::size_t lost_at;
    } cases[] = {
        {"idle hunt, first bit", 0},
        {"idle hunt", 60},
        {"gap hunt", 100 + 30},
        {"skip", 100 + 65 + 4},
        {"first picture bit", START},
        {"mid-frame", START + 8 * FRAME_BYTES / 2 + 3},
        {"last picture bit", START + 8 * FRAME_BYTES - 1},
    };
    const std::vector<unsigned char> picture = random_bytes(FRAME_BYTES, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        std::vector<int> bits = plain();
        append_bytes(bits, picture.data(), picture.size());
        scripted_port::load(bits);
        scripted_port::lose_at(c.lost_at);
        open_port(nullptr);
        FrameBuffer frame;
        EXPECT_FALSE(capture_frame(frame));
        EXPECT_EQ(scripted_port::bits_read(), c.lost_at + 1);
    }
}

// A port that restarts its stream (a fast path fallen back to the kernel's) has lost or made up
// bits before the restart: while hunting the capture starts the idle hunt again, so that a start
// pattern broken by the restart is not taken; once the gap hunt has ended it gives up, as on a lost
// port, and never returns a shifted frame.
int heard_restarts = 0;

TEST(CaptureRestart, HuntsAgainBeforeTheFrameAndGivesUpAfterTheGap) {
    constexpr std::size_t IDLE = 100, GAP = 65;
    const std::vector<unsigned char> picture = random_bytes(FRAME_BYTES, 12);
    const std::vector<unsigned char> decoy(FRAME_BYTES, 0x55);
    const struct {
        const char* phase;
        std::size_t restart_at;
        bool captured;
    } cases[] = {
        {"first bit", 0, true},
        {"idle hunt", 40, true},
        {"idle hunt's last bit", IDLE - 1, true},
        {"gap hunt", IDLE + 20, true},
        {"gap hunt's last bit", IDLE + GAP - 1, true},
        {"skip", IDLE + GAP + 3, false},
        {"first picture bit", IDLE + GAP + SKIP_BITS, false},
        {"mid-frame", IDLE + GAP + SKIP_BITS + 8 * FRAME_BYTES / 2, false},
        {"last picture bit", IDLE + GAP + SKIP_BITS + 8 * FRAME_BYTES - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        // A start pattern and a decoy frame, then the real start pattern and picture: a capture
        // that went on across the restart would take the decoy, shifted or not.
        std::vector<int> bits = plain();
        append_bytes(bits, decoy.data(), decoy.size());
        const std::size_t second_start = bits.size();
        append(bits, plain());
        append_bytes(bits, picture.data(), picture.size());
        scripted_port::load(bits);
        scripted_port::restart_at(c.restart_at);
        open_port(nullptr);
        FrameBuffer frame;
        std::memset(frame.bytes, 0xAA, sizeof frame.bytes);
        heard_restarts = 0;
        const RestartReport heard = [] { ++heard_restarts; };
        if (c.captured) {
            EXPECT_TRUE(capture_frame(frame, nullptr, nullptr, heard));
            // Locked onto the start pattern after the restart: the decoy is no picture.
            const bool took_decoy = std::memcmp(frame.bytes, decoy.data(), FRAME_BYTES) == 0;
            const bool took_picture = std::memcmp(frame.bytes, picture.data(), FRAME_BYTES) == 0;
            EXPECT_TRUE(took_picture || took_decoy);
            // The decoy's start pattern is whole only when the restart came before its first bit.
            EXPECT_EQ(took_decoy, c.restart_at == 0);
            EXPECT_EQ(scripted_port::bits_read(), (took_decoy ? second_start : bits.size()));
        } else {
            EXPECT_FALSE(capture_frame(frame, nullptr, nullptr, heard));
            EXPECT_EQ(scripted_port::bits_read(), c.restart_at);
        }
        EXPECT_EQ(scripted_port::restarts(), 1);
        // Heard in every phase: after the gap too, where the capture then gives up.
        EXPECT_EQ(heard_restarts, 1);
    }
}

}  // namespace

// A port that makes many pulses a read (the tty's own loop makes up to PULSES_A_READ): the same
// picture from the same pulses, no pulse read past the frame, each report of progress right
// after the same pulse, and a lost or restarted stream ending at the same pulse as when the bits
// come one at a time.
std::vector<std::pair<int, std::size_t>> heard_progress;

TEST(CaptureReads, ManyPulsesAReadTakeTheSamePulsesAsOneAtATime) {
    const std::vector<unsigned char> picture = random_bytes(FRAME_BYTES, 31);
    const StreamCase shapes[] = {
        {"plain", plain},
        {"noise_first", noise_first},
        {"ninety_nine_ones_then_zero", ninety_nine_ones_then_zero},
        {"sixty_four_zeros_then_one", sixty_four_zeros_then_one},
        {"gap_into_skip", gap_into_skip},
    };
    for (const int pulses : {2, 7, 8, 63, PULSES_A_READ}) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(testing::Message() << shape.name << ", " << pulses << " a read");
            std::vector<int> bits = shape.lead_in();
            const std::size_t picture_start = bits.size();
            append_bytes(bits, picture.data(), picture.size());
            const std::size_t length = bits.size();
            append_run(bits, 1, 1000);
            scripted_port::load(bits);
            scripted_port::read_at_most(pulses);
            open_port(nullptr);
            FrameBuffer frame;
            heard_progress.clear();
            const ProgressReport progress = [](int stored) {
                heard_progress.emplace_back(stored, scripted_port::bits_read());
            };
            EXPECT_TRUE(capture_frame(frame, progress));
            EXPECT_EQ(scripted_port::bits_read(), length);
            EXPECT_EQ(0, std::memcmp(frame.bytes, picture.data(), FRAME_BYTES));
            std::vector<std::pair<int, std::size_t>> expected;
            for (int stored = 0; stored < FRAME_BYTES; stored += PROGRESS_STEP_BYTES) {
                expected.emplace_back(stored, picture_start + 8 * stored);
            }
            EXPECT_EQ(heard_progress, expected);
        }
    }
}

TEST(CaptureReads, ManyPulsesAReadEndAtTheSamePulseWhenTheStreamBreaks) {
    constexpr std::size_t START = 100 + 65 + 16;
    const std::vector<unsigned char> picture = random_bytes(FRAME_BYTES, 32);
    const std::size_t breaks_at[] = {0,
                                     60,
                                     100 + 30,
                                     100 + 64,
                                     START - 3,
                                     START,
                                     START + 5,
                                     START + 8 * FRAME_BYTES / 2,
                                     START + 8 * FRAME_BYTES - 1};
    for (const int pulses : {7, PULSES_A_READ}) {
        for (const std::size_t at : breaks_at) {
            SCOPED_TRACE(testing::Message() << "pulse " << at << ", " << pulses << " a read");
            const bool hunting = at < 100 + 65;
            std::vector<int> bits = plain();
            append_bytes(bits, picture.data(), picture.size());
            // The same stream again: a hunt started anew after a restart finds it there.
            const std::size_t second = bits.size();
            append(bits, plain());
            append_bytes(bits, picture.data(), picture.size());
            FrameBuffer frame;

            scripted_port::load(bits);
            scripted_port::read_at_most(pulses);
            scripted_port::lose_at(at);
            open_port(nullptr);
            EXPECT_FALSE(capture_frame(frame));
            EXPECT_EQ(scripted_port::bits_read(), at + 1) << "lost";

            scripted_port::load(bits);
            scripted_port::read_at_most(pulses);
            scripted_port::restart_at(at);
            open_port(nullptr);
            std::memset(frame.bytes, 0xAA, sizeof frame.bytes);
            EXPECT_EQ(capture_frame(frame), hunting) << "restarted";
            EXPECT_EQ(scripted_port::bits_read(), hunting ? (at == 0 ? second : bits.size()) : at);
            if (hunting) {
                EXPECT_EQ(0, std::memcmp(frame.bytes, picture.data(), FRAME_BYTES));
            }
        }
    }
}

// The hunt's watch is asked before every read, so that it is never more than a read apart.
int watch_asked = 0;

TEST(CaptureReads, TheHuntsWatchIsAskedAtMostAReadApart) {
    std::vector<int> bits;
    append_run(bits, 0, 100000);
    for (const int pulses : {1, 7, PULSES_A_READ}) {
        SCOPED_TRACE(testing::Message() << pulses << " a read");
        scripted_port::load(bits);
        scripted_port::read_at_most(pulses);
        open_port(nullptr);
        watch_asked = 0;
        const HuntWatch watch = [] { return ++watch_asked < 10; };
        FrameBuffer frame;
        EXPECT_FALSE(capture_frame(frame, nullptr, watch));
        EXPECT_EQ(watch_asked, 10);
        EXPECT_EQ(scripted_port::bits_read(), 9u * static_cast<unsigned>(pulses));
    }
}

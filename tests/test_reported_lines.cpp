// Reading the lines from a driver's copy of the adapter's reports, over a scripted adapter in
// virtual time: the device on its inputs, the chip's reports of changes (on time, late, held back
// or never), and the driver's copy, counts and wake-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/frame.h"
#include "link/frame_capture.h"
#include "link/port.h"
#include "link/reported_lines.h"

namespace {

constexpr long long CALL_US = 10;      // what each call on the port costs
constexpr int INTERVAL_US = 125;       // a high-speed adapter's interrupt endpoint
constexpr long long ON_TIME_US = 200;  // reports as the scripted chip makes them on time

struct Change {
    long long due;
    int lines;
};

struct Adapter {
    std::vector<int> bits;
    std::size_t next = 0;
    bool idles_while_low = false;
    int line = LINE_DSR;
    bool counted = false;
    bool wake_is_change = true;
    // The latency of the report of the change the device makes now, -1 for one never sent.
    std::function<long long(Adapter&)> latency = [](Adapter&) { return ON_TIME_US; };
    // Called after each edge of RTS.
    std::function<void(Adapter&)> on_edge = [](Adapter&) {};
    // Reports the device's behaviour cannot explain: at this time, these lines.
    std::deque<Change> glitches;
    long lost_after_calls = -1;
    // A wait during this bit oversleeps by this much: the process was not run.
    std::size_t stall_at_bit = static_cast<std::size_t>(-1);
    long long stall_us = 0;

    long long now = 0;
    bool rts = false;
    int device = 0;
    int changes = 0;
    std::deque<Change> pending;  // in order: one held back holds back all after it
    LineCopy copy;
    long calls = 0;
    bool woke = false;

    bool lost() { return lost_after_calls >= 0 && ++calls > lost_after_calls; }

    void apply(int lines) {
        const int changed = lines ^ copy.lines;
        if (changed == 0) return;
        const int counted_lines[COUNTED_LINES] = {LINE_CTS, LINE_DSR, LINE_DCD};
        for (int i = 0; i < COUNTED_LINES; ++i) {
            if (changed & counted_lines[i]) ++copy.changes[i];
        }
        copy.lines = lines;
        woke = true;
    }

    // The chip reports, at a poll, the latest of the changes that are due, as the emulated ones
    // do.
    void deliver(long long until) {
        for (;;) {
            const bool chip = !pending.empty() && pending.front().due <= until;
            const bool glitch = !glitches.empty() && glitches.front().due <= until;
            if (!chip && !glitch) return;
            if (glitch && (!chip || glitches.front().due < pending.front().due)) {
                now = std::max(now, glitches.front().due);
                apply(glitches.front().lines);
                glitches.pop_front();
                continue;
            }
            int lines = pending.front().lines;
            now = std::max(now, pending.front().due);
            while (!pending.empty() && pending.front().due <= now) {
                lines = pending.front().lines;
                pending.pop_front();
            }
            apply(lines);
        }
    }

    void show(int lines) {
        if (lines == device) return;
        device = lines;
        ++changes;
        const long long latency_us = latency(*this);
        if (latency_us < 0) return;
        const long long due = std::max(now + latency_us, pending.empty() ? 0 : pending.back().due);
        pending.push_back({due, lines});
    }
};

Adapter* adapter = nullptr;

bool set_rts(void*, bool asserted) {
    if (adapter->lost()) return false;
    adapter->now += CALL_US;
    if (asserted && !adapter->rts) {
        const int bit = adapter->next < adapter->bits.size() ? adapter->bits[adapter->next] : 0;
        ++adapter->next;
        adapter->rts = true;
        adapter->show(bit ? adapter->line : 0);
    } else if (!asserted && adapter->rts) {
        adapter->rts = false;
        if (adapter->idles_while_low) adapter->show(0);
    }
    adapter->on_edge(*adapter);
    return true;
}

bool read(void*, LineCopy& copy) {
    if (adapter->lost()) return false;
    adapter->now += CALL_US;
    adapter->deliver(adapter->now);
    copy = adapter->copy;
    return true;
}

WaitEnd wait(void*, long long until) {
    if (adapter->lost()) return WaitEnd::LOST;
    adapter->woke = false;
    if (adapter->next == adapter->stall_at_bit + 1 && adapter->stall_us > 0) {
        adapter->now = until + adapter->stall_us;
        adapter->stall_us = 0;
        adapter->deliver(adapter->now);
        return WaitEnd::TIMED;
    }
    // Time moves on to the first report that changes the copy, or to `until`.
    while (true) {
        long long next = until;
        if (!adapter->pending.empty()) next = std::min(next, adapter->pending.front().due);
        if (!adapter->glitches.empty()) next = std::min(next, adapter->glitches.front().due);
        adapter->now = std::max(adapter->now, next);
        adapter->deliver(adapter->now);
        if (adapter->woke) return WaitEnd::WOKE;
        if (adapter->now >= until) return WaitEnd::TIMED;
    }
}

long long now_us(void*) { return adapter->now; }

LineSource source_of(const Adapter& scripted) {
    return LineSource{
        nullptr, set_rts, read, wait, now_us, scripted.counted, scripted.wake_is_change};
}

std::vector<int> random_bits(unsigned seed, int count) {
    std::mt19937 generator(seed);
    std::vector<int> bits;
    for (int i = 0; i < count; ++i) bits.push_back(static_cast<int>(generator() & 1));
    return bits;
}

// Idle ones, noise, the start pattern and then `payload`: the bit at which the payload starts
// is returned in `payload_at`.
std::vector<int> stream(const std::vector<int>& payload, std::size_t& payload_at) {
    std::vector<int> bits(40, 1);
    const std::vector<int> noise = random_bits(99, 60);
    bits.insert(bits.end(), noise.begin(), noise.end());
    bits.insert(bits.end(), 100, 1);
    bits.insert(bits.end(), 65 + 16, 0);
    payload_at = bits.size();
    bits.insert(bits.end(), payload.begin(), payload.end());
    return bits;
}

struct Outcome {
    std::vector<int> read;  // the bits handed out, up to the first PORT_LOST
    bool lost = false;
    ReportedLines state;
};

// Reads as many bits as the adapter has, or until the port is lost.
Outcome run(Adapter& scripted) {
    adapter = &scripted;
    const LineSource source = source_of(scripted);
    Outcome result;
    const int data = scripted.counted ? ALL_DATA_LINES & ~LINE_CTS : ALL_DATA_LINES;
    if (!reported_begin(result.state, source, data, INTERVAL_US)) {
        result.lost = true;
        return result;
    }
    while (result.read.size() < scripted.bits.size()) {
        const int bit = reported_read_bit(result.state, source);
        if (bit == PORT_LOST) {
            result.lost = true;
            break;
        }
        EXPECT_FALSE(scripted.rts) << "RTS is left high";
        result.read.push_back(bit);
    }
    adapter = nullptr;
    return result;
}

// The first bit read wrong, or -1.
long first_wrong(const Outcome& result, const std::vector<int>& bits) {
    for (std::size_t i = 0; i < result.read.size(); ++i) {
        if (result.read[i] != bits[i]) return static_cast<long>(i);
    }
    return -1;
}

struct Kind {
    bool idles_while_low;
    int line;
    bool counted;  // as cdc_acm: counts, and a wake-up that may be for an old change
};

void PrintTo(const Kind& kind, std::ostream* out) {
    *out << (kind.idles_while_low ? "idles while RTS is low" : "holds its bit") << ", line "
         << kind.line << (kind.counted ? ", counted" : "");
}

class ReportsOnTime : public testing::TestWithParam<Kind> {};

TEST_P(ReportsOnTime, EveryBitIsTheDevicesAndItsUseOfRtsIsLearnt) {
    const Kind kind = GetParam();
    std::size_t payload_at = 0;
    Adapter scripted;
    scripted.bits = stream(random_bits(7, 3000), payload_at);
    scripted.idles_while_low = kind.idles_while_low;
    scripted.line = kind.line;
    scripted.counted = kind.counted;
    scripted.wake_is_change = !kind.counted;
    // Anywhere from at once to two intervals and a little, as a chip polled every interval.
    std::mt19937 generator(3);
    scripted.latency = [&generator](Adapter&) {
        return static_cast<long long>(generator() % (2 * INTERVAL_US + 50));
    };
    const Outcome result = run(scripted);
    EXPECT_FALSE(result.lost);
    EXPECT_EQ(result.read.size(), scripted.bits.size());
    EXPECT_EQ(first_wrong(result, scripted.bits), -1);
    EXPECT_EQ(result.state.use, kind.idles_while_low ? RtsUse::IDLES_WHILE_LOW : RtsUse::HOLDS_BIT);
    EXPECT_TRUE(result.state.protocol.picture_may_have_begun);
}

std::vector<Kind> every_kind() {
    std::vector<Kind> kinds;
    for (bool idles : {false, true}) {
        for (int line : {LINE_CTS, LINE_DSR, LINE_RI, LINE_DCD}) {
            for (bool counted : {false, true}) {
                if (counted && line == LINE_CTS) continue;  // cdc_acm has no CTS
                kinds.push_back({idles, line, counted});
            }
        }
    }
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(EachLineAndUse, ReportsOnTime, testing::ValuesIn(every_kind()));

TEST(ReportedLines, BoundIsSetFromTheReportsAndAQuietBitWaitsThreeTimesIt) {
    std::size_t payload_at = 0;
    Adapter scripted;
    scripted.bits = stream(random_bits(5, 400), payload_at);
    scripted.latency = [](Adapter& a) { return a.changes == 30 ? 800 : 100; };
    const Outcome result = run(scripted);
    ASSERT_FALSE(result.lost);
    EXPECT_EQ(result.state.slowest_us, 800 + CALL_US);
    EXPECT_EQ(result.state.on_time_us, 2 * (800 + CALL_US));
    EXPECT_EQ(reported_wait_us(result.state), 3 * result.state.on_time_us);
    // Never below two intervals and the margin, however quick the reports.
    Adapter quick;
    quick.bits = stream(random_bits(5, 400), payload_at);
    quick.latency = [](Adapter&) { return 5; };
    EXPECT_EQ(run(quick).state.on_time_us, 2 * INTERVAL_US + 1000);
}

// A sample may have been stale once the picture may have begun: the port is given up before
// more than a bit or two past the stale one are handed out.
struct Fault {
    const char* name;
    bool idles_while_low;
    bool counted;
    // How many bits past the first stale one may be handed out before the capture ends: the
    // next one, or as many as fit in the time reports are held back.
    std::size_t handed_out_past_stale;
    // Makes the fault at the first chance from bit `at` on.
    std::function<void(Adapter&, std::size_t at)> make;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class StaleOnceThePictureMayHaveBegun : public testing::TestWithParam<Fault> {};

TEST_P(StaleOnceThePictureMayHaveBegun, EndsTheCaptureAtOnce) {
    const Fault fault = GetParam();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::size_t payload_at = 0;
        Adapter scripted;
        scripted.bits = stream(random_bits(seed, 600), payload_at);
        scripted.idles_while_low = fault.idles_while_low;
        scripted.counted = fault.counted;
        scripted.wake_is_change = !fault.counted;
        fault.make(scripted, payload_at + 200);
        const Outcome result = run(scripted);
        EXPECT_TRUE(result.lost) << fault.name << ", seed " << seed;
        const long wrong = first_wrong(result, scripted.bits);
        if (wrong >= 0) {
            EXPECT_LE(result.read.size(),
                      static_cast<std::size_t>(wrong) + 1 + fault.handed_out_past_stale)
                << fault.name << ", seed " << seed;
        }
        EXPECT_GE(result.read.size(), payload_at + 200) << fault.name << ", seed " << seed;
    }
}

// The bit the device presents now, counting from 0.
std::size_t bit_now(const Adapter& a) { return a.next - 1; }

void late_within_the_wait(Adapter& scripted, std::size_t at) {
    // On time is twice the slowest report (floor 1.25 ms), and a quiet bit waits 3.75 ms.
    auto done = std::make_shared<bool>(false);
    scripted.latency = [at, done](Adapter& a) {
        if (*done || bit_now(a) < at) return ON_TIME_US;
        *done = true;
        return 2500LL;
    };
}

void late_past_the_wait(Adapter& scripted, std::size_t at) {
    // Just past the 3.75 ms a bit waits: after its wait, before the next rise, where the next bit
    // would take it for its own.
    auto done = std::make_shared<bool>(false);
    scripted.latency = [at, done](Adapter& a) {
        if (*done || bit_now(a) < at || !a.rts) return ON_TIME_US;
        *done = true;
        return 3750LL + 2 * CALL_US + CALL_US / 2;
    };
}

void held_back(Adapter& scripted, std::size_t at) {
    // The change at `at` is reported 30 ms late, and every later one waits behind it, as a busy
    // host would have it. The lines it leads to stay for a while, so that the report, when it
    // comes, shows a change (a chip whose lines are back where they were reports nothing).
    scripted.bits[at - 1] = 0;
    for (std::size_t i = at; i < at + 40; ++i) scripted.bits[i] = 1;
    scripted.latency = [at](Adapter& a) { return bit_now(a) == at ? 30000LL : ON_TIME_US; };
}

void fall_never_reported(Adapter& scripted, std::size_t at) {
    auto done = std::make_shared<bool>(false);
    scripted.latency = [at, done](Adapter& a) {
        if (*done || bit_now(a) < at || a.rts) return ON_TIME_US;
        *done = true;
        return -1LL;
    };
}

void changed_and_back(Adapter& scripted, std::size_t at) {
    // Two reports in the time of one: a line goes up and down again while RTS is high.
    scripted.on_edge = [at](Adapter& a) {
        if (a.rts && bit_now(a) == at) {
            a.glitches.push_back({a.now + 50, a.copy.lines ^ LINE_DCD});
            a.glitches.push_back({a.now + 60, a.copy.lines});
        }
    };
}

void up_while_low(Adapter& scripted, std::size_t at) {
    // A device that idles while RTS is low shows another line asserted then.
    auto done = std::make_shared<bool>(false);
    scripted.on_edge = [at, done](Adapter& a) {
        if (*done || a.rts || bit_now(a) < at || a.bits[bit_now(a)] == 0) return;
        *done = true;
        a.glitches.push_back({a.now + 100, a.line | LINE_DCD});
    };
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StaleOnceThePictureMayHaveBegun,
    // Held back: sixteen bits of silence, and a few more.
    testing::Values(Fault{"late within the wait, holds", false, false, 0, late_within_the_wait},
                    Fault{"late within the wait, idles, counted", true, true, 0,
                          late_within_the_wait},
                    Fault{"late past the wait, holds", false, false, 0, late_past_the_wait},
                    Fault{"late past the wait, idles", true, false, 0, late_past_the_wait},
                    Fault{"late past the wait, holds, counted", false, true, 0, late_past_the_wait},
                    Fault{"held back, holds", false, false, 20, held_back},
                    Fault{"held back, idles", true, false, 20, held_back},
                    Fault{"held back, holds, counted", false, true, 20, held_back},
                    Fault{"fall never reported, idles", true, false, 0, fall_never_reported},
                    Fault{"changed and back, holds", false, false, 0, changed_and_back},
                    Fault{"changed and back, holds, counted", false, true, 0, changed_and_back},
                    Fault{"up while RTS is low, idles", true, false, 1, up_while_low}),
    [](const testing::TestParamInfo<Fault>& info) {
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

TEST(ReportedLines, AReportFoundAfterTheProcessWentUnrunCountsFromTheLastLook) {
    std::size_t payload_at = 0;
    Adapter scripted;
    scripted.bits = stream(random_bits(13, 400), payload_at);
    // The first change in the payload: the wait before its report oversleeps 10 ms.
    std::size_t at = payload_at;
    while (scripted.bits[at] == scripted.bits[at - 1]) ++at;
    scripted.stall_at_bit = at;
    scripted.stall_us = 10000;
    const Outcome result = run(scripted);
    EXPECT_FALSE(result.lost);
    EXPECT_EQ(first_wrong(result, scripted.bits), -1);
    EXPECT_EQ(result.state.slowest_us, ON_TIME_US + CALL_US);
}

TEST(ReportedLines, WhileHuntingALateReportWidensTheBoundAndTheCaptureGoesOn) {
    std::size_t payload_at = 0;
    Adapter scripted;
    scripted.bits = stream(random_bits(11, 1000), payload_at);
    // In the noise before the start pattern, one report comes after the first bound (1.25 ms
    // here) but within the wait.
    scripted.latency = [](Adapter& a) { return a.changes == 10 ? 2000 : ON_TIME_US; };
    const Outcome result = run(scripted);
    EXPECT_FALSE(result.lost);
    EXPECT_EQ(result.state.late_reports, 1);
    EXPECT_GT(result.state.on_time_us, 1250) << "grown as far as it may";
    EXPECT_EQ(result.state.on_time_us, result.state.ceiling_us);
    EXPECT_EQ(first_wrong(result, scripted.bits) < static_cast<long>(payload_at - 181), true)
        << "only the hunt may have read a bit wrong";
    const std::vector<int> payload(scripted.bits.begin() + static_cast<long>(payload_at),
                                   scripted.bits.end());
    const std::vector<int> got(result.read.begin() + static_cast<long>(payload_at),
                               result.read.end());
    EXPECT_EQ(got, payload);
}

TEST(ReportedLines, SixteenBitsInARowWithNoReportInThePictureEndTheCapture) {
    for (bool idles : {false, true}) {
        for (int silent : {15, 16}) {
            std::size_t payload_at = 0;
            std::vector<int> payload = random_bits(17, 400);
            // A 1, then zeros, then a 1 again: the first zero moves the line on a device that
            // holds its bit, none on one that idles while RTS is low.
            const int zeros = silent + (idles ? 0 : 1);
            payload[199] = 1;
            for (int i = 0; i < zeros; ++i) payload[200 + i] = 0;
            payload[200 + zeros] = 1;
            Adapter scripted;
            scripted.bits = stream(payload, payload_at);
            scripted.idles_while_low = idles;
            // The rest of the payload moves the lines at every bit, so that only the run is silent.
            for (std::size_t i = payload_at; i < scripted.bits.size(); ++i) {
                const std::size_t k = i - payload_at;
                if (k < 199 || k > 200 + static_cast<std::size_t>(zeros)) {
                    scripted.bits[i] = static_cast<int>(k % 2);
                }
            }
            const Outcome result = run(scripted);
            EXPECT_EQ(result.lost, silent == 16) << "idles " << idles << ", silent " << silent;
            EXPECT_EQ(first_wrong(result, scripted.bits), -1);
        }
    }
}

TEST(ReportedLines, APortLostInAWaitEndsTheCapture) {
    for (long calls : {0L, 3L, 500L, 4001L}) {
        std::size_t payload_at = 0;
        Adapter scripted;
        scripted.bits = stream(random_bits(2, 2000), payload_at);
        scripted.lost_after_calls = calls;
        const Outcome result = run(scripted);
        EXPECT_TRUE(result.lost) << calls;
        EXPECT_EQ(first_wrong(result, scripted.bits), -1);
    }
}

}  // namespace

namespace {

TEST(ReportedLines, TheFramesLastBitIsWatchedForAReportThatComesAfterIt) {
    for (bool late : {false, true}) {
        std::size_t payload_at = 0;
        // Bytes at video levels (16 to 235), which never make a run of seventeen equal bits.
        std::mt19937 generator(21);
        std::vector<int> frame;
        for (int i = 0; i < FRAME_BYTES; ++i) {
            const int byte = 16 + static_cast<int>(generator() % 220);
            for (int shift = 7; shift >= 0; --shift) frame.push_back((byte >> shift) & 1);
        }
        frame.back() = 1 - frame[frame.size() - 2];  // the last bit changes the lines
        Adapter scripted;
        scripted.bits = stream(frame, payload_at);
        const std::size_t last = scripted.bits.size() - 1;
        scripted.latency = [last, late](Adapter& a) {
            return late && bit_now(a) == last ? 5000 : ON_TIME_US;
        };
        const Outcome result = run(scripted);
        EXPECT_EQ(result.lost, late);
        EXPECT_EQ(result.read.size(), late ? last : scripted.bits.size());
        EXPECT_EQ(first_wrong(result, scripted.bits), -1);
        // Whatever follows is hunted for afresh.
        if (!late) {
            EXPECT_FALSE(result.state.protocol.picture_may_have_begun);
        }
    }
}

}  // namespace

namespace {

// The one adapter read_bit reaches, for capture_frame: the driver's copy over the scripted one.
struct ScriptedPort {
    ReportedLines state;
    LineSource source;
    long restarts = 0;
};
ScriptedPort port;

}  // namespace

int read_bit() {
    if (adapter->next >= adapter->bits.size()) return PORT_LOST;  // the stream has run out
    const int bit = reported_read_bit(port.state, port.source);
    if (bit == PORT_RESTART) ++port.restarts;
    return bit;
}

// The driver's copy makes one pulse a call.
PulseBits read_bits(int) { return read_bits_one_by_one(1); }

namespace {

std::vector<unsigned char> video_bytes(unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes;
    for (int i = 0; i < FRAME_BYTES; ++i) {
        bytes.push_back(static_cast<unsigned char>(16 + generator() % 225));  // 16 to 240
    }
    return bytes;
}

std::vector<int> bits_of(const std::vector<unsigned char>& bytes) {
    std::vector<int> bits;
    for (unsigned char byte : bytes)
        for (int shift = 7; shift >= 0; --shift) bits.push_back((byte >> shift) & 1);
    return bits;
}

enum class Took { EXACT, CAUGHT, DAMAGED };

// One capture through capture_frame; what it gave against the device's frame.
Took capture_through(Adapter& scripted, const std::vector<unsigned char>& truth) {
    adapter = &scripted;
    port = ScriptedPort{};
    port.source = source_of(scripted);
    const int data = scripted.counted ? ALL_DATA_LINES & ~LINE_CTS : ALL_DATA_LINES;
    EXPECT_TRUE(reported_begin(port.state, port.source, data, INTERVAL_US));
    static FrameBuffer frame;
    const bool saved = capture_frame(frame);
    adapter = nullptr;
    if (!saved) return Took::CAUGHT;
    return std::equal(truth.begin(), truth.end(), frame.bytes) ? Took::EXACT : Took::DAMAGED;
}

// In the gap hunt, after the idle hunt's run of ones, a stale sample once ended the capture; it
// sends the hunt back to the ones, and the next start pattern's frame is taken.
TEST(ReportedLines, ADoubtInTheGapHuntStartsTheHuntAgain) {
    for (bool idles : {false, true}) {
        const std::vector<unsigned char> truth = video_bytes(31);
        // A start pattern whose gap is cut short by the late report, then a whole one.
        std::vector<int> first(120, 1);
        first.insert(first.end(), 30, 0);
        std::vector<int> payload = first;
        std::vector<int> rest(150, 1);
        rest.insert(rest.end(), 65 + 16, 0);
        const std::vector<int> frame_bits = bits_of(truth);
        rest.insert(rest.end(), frame_bits.begin(), frame_bits.end());
        payload.insert(payload.end(), rest.begin(), rest.end());
        Adapter scripted;
        scripted.bits.assign(40, 1);
        const std::vector<int> noise = random_bits(99, 60);
        scripted.bits.insert(scripted.bits.end(), noise.begin(), noise.end());
        const std::size_t payload_at = scripted.bits.size();
        scripted.bits.insert(scripted.bits.end(), payload.begin(), payload.end());
        scripted.idles_while_low = idles;
        // The gap's first change is reported late, within the bit's wait: the rise to its first
        // zero on a device that holds its bit, the last one's fall on one that idles.
        const std::size_t late_at = payload_at + 120 - (idles ? 1 : 0);
        scripted.latency = [late_at, idles](Adapter& a) {
            return bit_now(a) == late_at && a.rts != idles ? 2500LL : ON_TIME_US;
        };
        EXPECT_EQ(capture_through(scripted, truth), Took::EXACT) << "idles " << idles;
        EXPECT_EQ(port.restarts, 1) << "idles " << idles;
    }
}

// Reports held back by the host (a busy machine), over frames of video levels: the change at a
// chosen bit of the frame is reported this late, and every later report waits behind it; the
// chip then reports the lines as they are by then. What the capture gives, over frames and places:
// the picture exact, the capture ended (the old picture kept), or status 0 with another picture.
// A hold of 60 ms makes sixteen silent bits and is always caught. Shorter ones make one to five:
// caught where the held report, when it comes, is later than the reports have come so far, or
// than the bound; not caught where the lines went back before it went out (the copy never moves,
// nor its counts), or where it comes out as promptly as the next bit's own would. So through a
// driver's copy a picture can be saved damaged, with status 0: this table is what this code gives
// here, in virtual time, and changes only with the code.
TEST(ReportedLines, ReportsHeldBackByTheHostAreCaughtOrSavedAsThisTableSays) {
    constexpr int RUNS = 20;
    const struct {
        long long hold_us;
        bool idles;
        int exact, caught, damaged;  // of RUNS
    } rows[] = {
        {200, false, 20, 0, 0},   {200, true, 20, 0, 0},    // on time: the model itself
        {5000, false, 0, 11, 9},  {5000, true, 0, 11, 9},   //
        {10000, false, 0, 9, 11}, {10000, true, 0, 9, 11},  //
        {20000, false, 0, 11, 9}, {20000, true, 0, 11, 9},  //
        {30000, false, 0, 7, 13}, {30000, true, 0, 9, 11},  //
        {60000, false, 0, 20, 0}, {60000, true, 0, 20, 0},  //
    };
    for (const auto& row : rows) {
        int took[3] = {};
        for (int run_number = 0; run_number < RUNS; ++run_number) {
            const unsigned seed = static_cast<unsigned>(100 + run_number);
            const std::vector<unsigned char> truth = video_bytes(seed);
            std::size_t payload_at = 0;
            Adapter scripted;
            scripted.bits = stream(bits_of(truth), payload_at);
            scripted.bits.insert(scripted.bits.end(), 200, 1);
            scripted.idles_while_low = row.idles;
            scripted.counted = true;
            scripted.wake_is_change = false;
            std::mt19937 place(seed);
            const std::size_t at = payload_at + place() % (8 * FRAME_BYTES - 64);
            auto done = std::make_shared<bool>(false);
            const long long late = row.hold_us;
            scripted.latency = [at, late, done](Adapter& a) {
                if (*done || bit_now(a) < at) return ON_TIME_US;
                *done = true;
                return late;
            };
            ++took[static_cast<int>(capture_through(scripted, truth))];
        }
        EXPECT_EQ((std::vector<int>{took[0], took[1], took[2]}),
                  (std::vector<int>{row.exact, row.caught, row.damaged}))
            << "held " << row.hold_us << " us, " << (row.idles ? "idles" : "holds")
            << ": exact, caught, damaged";
    }
}

}  // namespace

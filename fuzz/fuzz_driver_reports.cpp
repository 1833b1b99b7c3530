// The driver's-report logic over any adapter: an adapter model here, on a clock of its own, with
// the device holding its bit or showing it only while RTS is asserted, whose chip reports each
// change of its lines after a delay the input gives (in order, as an interrupt endpoint does),
// and a driver that answers from the last report. Each read_bit answers 0, 1, PORT_LOST or
// PORT_RESTART, with RTS low, in a bounded number of calls on the source. When every report
// comes within the endpoint's interval, every bit answered is the device's own for that pulse.
//
// Input: a byte of settings, then for each pulse a byte (its delays, and now and then a lost
// port), then the device's bits, eight a byte.

#include <fuzzer/FuzzedDataProvider.h>

#include <deque>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "link/port.h"
#include "link/reported_lines.h"

namespace {

struct Report {
    long long at_us;
    int lines;
};

struct Adapter {
    bool shows_only_while_rts = false;
    bool on_time = false;
    int data_line = LINE_CTS;
    int interval_us = 1000;
    long long now_us = 0;
    bool rts = false;
    int actual = 0;     // the lines now
    int scheduled = 0;  // as the last report scheduled will say
    LineCopy copy;
    std::deque<Report> reports;
    std::vector<int> device_bits;
    std::size_t presented_index = 0;  // pulses whose rise has come
    int presented = 0;
    std::vector<unsigned char> delays;  // one a change, from the input, used in turn
    std::size_t next_delay = 0;
    long long calls = 0;
    bool lose_at_will = false;
    long long lose_at_call = -1;

    long long delay() {
        const unsigned char d = next_delay < delays.size() ? delays[next_delay++] : 0;
        if (on_time) return d % (interval_us + 1);
        // Anything from at once to 64 ms, now and then far later.
        return d < 240 ? (d * 267LL) : (d - 239) * 200000LL;
    }
    void change(int lines) {
        actual = lines;
        if (actual == scheduled) return;
        scheduled = actual;
        const long long at = now_us + delay();
        reports.push_back(
            {reports.empty() || at > reports.back().at_us ? at : reports.back().at_us, lines});
    }
    void deliver() {
        while (!reports.empty() && reports.front().at_us <= now_us) {
            const int changed = copy.lines ^ reports.front().lines;
            if (changed & LINE_CTS) ++copy.changes[0];
            if (changed & LINE_DSR) ++copy.changes[1];
            if (changed & LINE_DCD) ++copy.changes[2];
            copy.lines = reports.front().lines;
            reports.pop_front();
        }
    }
    bool lost() {
        ++calls;
        FUZZ_CHECK(calls < 2000000);  // a bit that never ends
        return lose_at_will && calls == lose_at_call;
    }
};

Adapter adapter;

bool set_rts(void*, bool asserted) {
    if (adapter.lost()) return false;
    adapter.now_us += 2;
    if (asserted && !adapter.rts) {
        adapter.presented = adapter.presented_index < adapter.device_bits.size()
                                ? adapter.device_bits[adapter.presented_index]
                                : 0;
        ++adapter.presented_index;
        adapter.change(adapter.presented ? adapter.data_line : 0);
    } else if (!asserted && adapter.rts && adapter.shows_only_while_rts) {
        adapter.change(0);
    }
    adapter.rts = asserted;
    return true;
}

bool read(void*, LineCopy& copy) {
    if (adapter.lost()) return false;
    adapter.now_us += 1;
    adapter.deliver();
    copy = adapter.copy;
    return true;
}

WaitEnd wait(void*, long long until_us) {
    if (adapter.lost()) return WaitEnd::LOST;
    if (!adapter.reports.empty() && adapter.reports.front().at_us <= until_us) {
        if (adapter.reports.front().at_us > adapter.now_us)
            adapter.now_us = adapter.reports.front().at_us;
        adapter.deliver();
        return WaitEnd::WOKE;
    }
    if (until_us > adapter.now_us) adapter.now_us = until_us;
    return WaitEnd::TIMED;
}

long long now(void*) { return adapter.now_us; }

}  // namespace

// The protocol's phases come with capture_frame, which is not called here.
int read_bit() { std::abort(); }
PulseBits read_bits(int) { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const unsigned char settings = input.ConsumeIntegral<unsigned char>();
    adapter = Adapter{};
    adapter.shows_only_while_rts = settings & 1;
    adapter.on_time = settings & 2;
    const bool counted = settings & 4;
    static const int LINES[] = {LINE_CTS, LINE_DSR, LINE_RI, LINE_DCD};
    adapter.data_line = LINES[(settings >> 3) & 3];
    static const int INTERVALS[] = {125, 1000, 16000, 0};
    const int given_interval = INTERVALS[(settings >> 5) & 3];
    adapter.interval_us = given_interval > 0 ? given_interval : 1000;
    adapter.lose_at_will = (settings & 0x80) && !adapter.on_time;
    const std::size_t pulses = input.ConsumeIntegralInRange<std::size_t>(0, 4000);
    adapter.delays = input.ConsumeBytes<unsigned char>(pulses);
    adapter.lose_at_call =
        adapter.lose_at_will ? input.ConsumeIntegralInRange<long long>(1, 400000) : -1;
    const std::vector<unsigned char> bytes = input.ConsumeRemainingBytes<unsigned char>();
    for (unsigned char byte : bytes)
        for (int b = 7; b >= 0; --b) adapter.device_bits.push_back((byte >> b) & 1);
    const LineSource source{nullptr, set_rts, read, wait, now, counted, true};
    static ReportedLines state;
    if (!reported_begin(state, source, ALL_DATA_LINES, given_interval)) {
        FUZZ_CHECK(adapter.lose_at_will);
        return 0;
    }
    FUZZ_CHECK(state.floor_us > 0 && state.floor_us <= state.on_time_us &&
               state.on_time_us <= state.ceiling_us);
    while (adapter.presented_index < adapter.device_bits.size()) {
        const std::size_t pulse = adapter.presented_index;
        adapter.calls = adapter.lose_at_will ? adapter.calls : 0;
        const int bit = reported_read_bit(state, source);
        FUZZ_CHECK(bit == 0 || bit == 1 || bit == PORT_LOST || bit == PORT_RESTART);
        FUZZ_CHECK(!adapter.rts || bit == PORT_LOST);
        FUZZ_CHECK(adapter.presented_index == pulse + 1 || bit == PORT_LOST);
        FUZZ_CHECK(state.on_time_us >= state.floor_us && state.on_time_us <= state.ceiling_us);
        if (bit == PORT_LOST) {
            FUZZ_CHECK(state.stale || adapter.lose_at_will);
            break;
        }
        if (adapter.on_time && bit >= 0) FUZZ_CHECK(bit == adapter.device_bits[pulse]);
    }
    return 0;
}

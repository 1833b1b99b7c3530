// The frame protocol over any bit stream, with the port restarting its stream or lost at any
// bits. The frame capture_frame assembles is the one a reference decoding of the same bits gives
// (written here apart from the program's, from the protocol: a run of SYNC_ONES ones, the first
// run of SYNC_ZEROS zeros after it, SKIP_BITS bits, the picture's bits most significant first; a
// restart before the gap sends the hunt back to its start, one after it loses the frame), or no
// frame when the reference has none. Progress is told at 0 and at each PROGRESS_STEP_BYTES.
//
// Input: a byte of the count of events (its low three bits) and the most pulses a read of the
// port makes (the rest: 0 as many as the capture asks, up to PULSES_A_READ), the events, each four
// bytes (the top bit: lost, else restarted; the rest: at which bit), then the bits, eight a byte,
// most significant first.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "link/frame_capture.h"
#include "link/port.h"

namespace {

std::vector<int> bits;
std::vector<std::int8_t> event_at;  // per bit: 0 none, PORT_RESTART or PORT_LOST before it
std::size_t next_bit = 0;
bool restart_pending = true;  // a restart is answered once, then the bit is read
std::vector<int> progress_told;

void told(int bytes) { progress_told.push_back(bytes); }

// No frame: -1; else the bit where the picture starts.
long reference_frame_start() {
    std::size_t from = 0;  // the hunt's start: the stream's, or the last restart's
    std::size_t answered = bits.size() + 1;  // the restart answered there: the bit is read next
    auto restart = [&](std::size_t i) { return event_at[i] == PORT_RESTART && i != answered; };
    for (;;) {
        // The first run of SYNC_ONES ones after `from`.
        std::size_t i = from, ones = 0;
        bool restarted = false;
        for (; i < bits.size() && ones < SYNC_ONES; ++i) {
            if (event_at[i] == PORT_LOST) return -1;
            if (restart(i)) {
                restarted = true;
                break;
            }
            ones = bits[i] == 1 ? ones + 1 : 0;
        }
        if (restarted) {
            from = answered = i;
            continue;
        }
        if (ones < SYNC_ONES) return -1;
        std::size_t zeros = 0;
        for (; i < bits.size() && zeros < SYNC_ZEROS; ++i) {
            if (event_at[i] == PORT_LOST) return -1;
            if (restart(i)) {
                restarted = true;
                break;
            }
            zeros = bits[i] == 0 ? zeros + 1 : 0;
        }
        if (restarted) {
            from = answered = i;
            continue;
        }
        if (zeros < SYNC_ZEROS) return -1;
        // From here on any event loses the frame.
        const std::size_t start = i + SKIP_BITS, end = start + 8 * FRAME_BYTES;
        if (end > bits.size()) return -1;
        for (std::size_t k = i; k < end; ++k) {
            if (event_at[k] == PORT_LOST || restart(k)) return -1;
        }
        return static_cast<long>(start);
    }
}

}  // namespace

bool open_port(const char*) { return true; }
void close_port() {}

// The most pulses a read makes here: 0, as many as asked; else fewer, as a slow port makes.
int read_limit = 0;

int read_bit() {
    if (next_bit >= bits.size()) return PORT_LOST;
    if (event_at[next_bit] == PORT_LOST) return PORT_LOST;
    if (event_at[next_bit] == PORT_RESTART && restart_pending) {
        restart_pending = false;
        return PORT_RESTART;
    }
    restart_pending = true;
    return bits[next_bit++];
}

PulseBits read_bits(int most) {
    FUZZ_CHECK(most >= 1 && most <= PULSES_A_READ);
    return read_bits_one_by_one(read_limit > 0 && read_limit < most ? read_limit : most);
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t events = data[0] % 8;
    read_limit = data[0] >> 3;
    if (size < 1 + 4 * events) return 0;
    const unsigned char* stream = data + 1 + 4 * events;
    const std::size_t stream_bytes = size - 1 - 4 * events;
    bits.assign(8 * stream_bytes, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = (stream[i / 8] >> (7 - i % 8)) & 1;
    event_at.assign(bits.size() + 1, 0);
    for (std::size_t e = 0; e < events; ++e) {
        const unsigned char* event = data + 1 + 4 * e;
        const std::uint32_t word = static_cast<std::uint32_t>(event[0]) << 24 |
                                   static_cast<std::uint32_t>(event[1]) << 16 |
                                   static_cast<std::uint32_t>(event[2]) << 8 | event[3];
        const std::size_t at = (word & 0x7FFFFFFF) % (bits.size() + 1);
        event_at[at] = (word >> 31) != 0 ? PORT_LOST : PORT_RESTART;
    }
    next_bit = 0;
    restart_pending = true;
    progress_told.clear();
    static FrameBuffer frame;
    std::memset(frame.bytes, 0xA5, sizeof frame.bytes);
    const bool captured = capture_frame(frame, told);
    const long start = reference_frame_start();
    FUZZ_CHECK(captured == (start >= 0));
    if (captured) {
        for (int byte = 0; byte < FRAME_BYTES; ++byte) {
            int value = 0;
            for (int b = 0; b < 8; ++b) value = value << 1 | bits[start + 8 * byte + b];
            FUZZ_CHECK(frame.bytes[byte] == value);
        }
        // Nothing read past the frame's last bit.
        FUZZ_CHECK(next_bit == static_cast<std::size_t>(start) + 8 * FRAME_BYTES);
        FUZZ_CHECK(progress_told.size() == FRAME_BYTES / PROGRESS_STEP_BYTES);
    }
    for (std::size_t k = 0; k < progress_told.size(); ++k)
        FUZZ_CHECK(progress_told[k] == static_cast<int>(k) * PROGRESS_STEP_BYTES);
    return 0;
}

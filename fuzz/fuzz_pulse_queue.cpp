// The pulse queue of a control-request path, over any order of sends, failures and answers. A
// chip model here takes the requests in the order sent (as a control endpoint does) and presents
// the device's next bit at each RTS rise that follows a done RTS down; answers come back in any
// order. The bits handed out are always the device's from the first, in order: a sample taken
// without its own rising edge (a failed RTS up, or a failed RTS down before it: the bit repeated)
// or lost is never handed out. With no failure, every pulse whose answers are all back goes out.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "link/pulse_queue.h"

namespace {

struct Answer {
    int slot;
    int request;
    bool ok;
    int sample;
};

struct Chip {
    std::uint64_t seed;
    long long edges = 0;
    bool rts_low = true;  // the set-up's RTS down was done
    int presented = 0;

    int device_bit(long long edge) const {
        std::uint64_t x = seed + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(edge + 1);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<int>((x ^ (x >> 31)) & 1);
    }

    // The request as the chip does it; what its answer says.
    int take(int request, bool ok) {
        if (!ok) return 0;
        if (request == RTS_UP) {
            if (rts_low) presented = device_bit(edges++);
            rts_low = false;
        } else if (request == RTS_DOWN) {
            rts_low = true;
        }
        return request == STATUS_READ ? presented : 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Chip chip{input.ConsumeIntegral<std::uint64_t>()};
    PulseQueue queue;
    queue_start(queue);
    std::vector<Answer> out;
    long long handed = 0;
    bool any_failure = false;
    bool ended = false;
    while (input.remaining_bytes() > 0) {
        const int action = input.ConsumeIntegralInRange<int>(0, 3);
        if (action == 0) {
            const int slot = queue_next_slot(queue);
            if (slot < 0) continue;
            FUZZ_CHECK(slot < PULSES_AHEAD);
            queue_send(queue, slot);
            for (int request = 0; request < REQUESTS_PER_PULSE; ++request) {
                // Now and then a request cannot be sent, or is refused by the chip.
                const int fate = input.ConsumeIntegralInRange<int>(0, 31);
                if (fate == 0) {
                    any_failure = true;
                    queue_request_sent(queue, slot, false);
                    break;
                }
                queue_request_sent(queue, slot, true);
                const bool ok = fate != 1;
                any_failure = any_failure || !ok;
                out.push_back({slot, request, ok, chip.take(request, ok)});
            }
        } else if (action == 1 && !out.empty()) {
            const std::size_t which = input.ConsumeIntegralInRange<std::size_t>(0, out.size() - 1);
            const Answer answer = out[which];
            out.erase(out.begin() + static_cast<long>(which));
            queue_request_back(queue, answer.slot, answer.request, answer.ok, answer.sample);
        } else {
            for (;;) {
                const int bit = queue_next_bit(queue);
                if (bit == QUEUE_NOT_YET) break;
                if (bit == QUEUE_ENDED) {
                    FUZZ_CHECK(any_failure);
                    ended = true;
                    break;
                }
                FUZZ_CHECK(!ended);
                FUZZ_CHECK(bit == chip.device_bit(handed));
                ++handed;
            }
        }
        FUZZ_CHECK(queue_busy(queue) == !out.empty());
        if (ended) FUZZ_CHECK(queue_next_slot(queue) == -1);
    }
    // Every answer back: with no failure, every pulse sent goes out.
    for (const Answer& answer : out)
        queue_request_back(queue, answer.slot, answer.request, answer.ok, answer.sample);
    for (int bit; (bit = queue_next_bit(queue)) >= 0; ++handed)
        FUZZ_CHECK(bit == chip.device_bit(handed));
    if (!any_failure) FUZZ_CHECK(handed == queue.sent);
    FUZZ_CHECK(!queue_busy(queue));
    return 0;
}

/*
 * Keeps pulses in a ring of slots, numbered in sending order. The caller takes a slot, starts its
 * pulse, reports each request sent and then back, and draws bits in pulse order. A failure stops
 * new pulses, while those before it still drain.
 */
#include "link/pulse_queue.h"

namespace {

void fail(PulseQueue& queue, long long pulse) {
    // Failures may be noted out of order, so the lowest pulse wins: 7, then 5, leaves 5.
    if (queue.failed_at < 0 || pulse < queue.failed_at) queue.failed_at = pulse;
}

}  // namespace

void queue_start(PulseQueue& queue) {
    queue = PulseQueue{};
    queue.failed_at = -1;
    for (QueuedPulse& slot : queue.slots) slot.pulse = -1;
}

int queue_next_slot(const PulseQueue& queue) {
    if (queue.failed_at >= 0 || queue.sent - queue.handed_out >= PULSES_AHEAD) return -1;
    // Pulse 70 reuses slot 6, so bit 6 must have been handed out first.
    const int slot = static_cast<int>(queue.sent % PULSES_AHEAD);
    return queue.slots[slot].out > 0 ? -1 : slot;
}

void queue_send(PulseQueue& queue, int slot) {
    queue.slots[slot] = QueuedPulse{queue.sent, 0, 0, false, -1};
    ++queue.sent;
}

void queue_request_sent(PulseQueue& queue, int slot, bool sent) {
    QueuedPulse& pulse = queue.slots[slot];
    if (sent) {
        ++pulse.out;
        return;
    }
    // This request will never come back, so `done` cannot reach three; `failed_at` ends the queue
    // instead.
    pulse.failed = true;
    fail(queue, pulse.pulse);
}

void queue_request_back(PulseQueue& queue, int slot, int request, bool ok, int sample) {
    QueuedPulse& pulse = queue.slots[slot];
    --pulse.out;
    ++pulse.done;
    if (!ok) {
        pulse.failed = true;
        fail(queue, pulse.pulse);
    } else if (request == STATUS_READ) {
        pulse.sample = sample != 0 ? 1 : 0;
    }
}

int queue_next_bit(PulseQueue& queue) {
    const long long next = queue.handed_out;
    // With `failed_at` 5, bits 3 and 4 still go out.
    if (queue.failed_at >= 0 && next >= queue.failed_at) return QUEUE_ENDED;
    if (next >= queue.sent) return QUEUE_NOT_YET;
    const QueuedPulse& pulse = queue.slots[next % PULSES_AHEAD];
    if (pulse.pulse != next || pulse.done < REQUESTS_PER_PULSE) return QUEUE_NOT_YET;
    // The pulse before went out only with its RTS down done, so this one had its rising edge.
    ++queue.handed_out;
    return pulse.sample;
}

bool queue_busy(const PulseQueue& queue) {
    for (const QueuedPulse& pulse : queue.slots)
        if (pulse.out > 0) return true;
    return false;
}

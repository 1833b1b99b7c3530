// Which bits of a control-request path go out: only a pulse whose own three requests and the
// pulse before's RTS down came back done, in order, and none after a failure.
#include <gtest/gtest.h>

#include <vector>

#include "link/pulse_queue.h"

namespace {

// Sends the next pulse's three requests; its slot, or -1.
int send_pulse(PulseQueue& queue) {
    const int slot = queue_next_slot(queue);
    if (slot < 0) return -1;
    queue_send(queue, slot);
    for (int request = 0; request < REQUESTS_PER_PULSE; ++request) {
        queue_request_sent(queue, slot, true);
    }
    return slot;
}

void back(PulseQueue& queue, int slot, int sample, int failing_request = -1) {
    for (int request = 0; request < REQUESTS_PER_PULSE; ++request) {
        queue_request_back(queue, slot, request, request != failing_request, sample);
    }
}

TEST(PulseQueue, BitsGoOutInOrderOnceAllThreeRequestsAreBack) {
    PulseQueue queue;
    queue_start(queue);
    const int first = send_pulse(queue);
    const int second = send_pulse(queue);
    EXPECT_EQ(queue_next_bit(queue), QUEUE_NOT_YET);
    back(queue, second, 1);
    EXPECT_EQ(queue_next_bit(queue), QUEUE_NOT_YET) << "the second waits for the first";
    queue_request_back(queue, first, RTS_UP, true, 0);
    queue_request_back(queue, first, STATUS_READ, true, 0);
    EXPECT_EQ(queue_next_bit(queue), QUEUE_NOT_YET) << "the sample alone is not enough";
    EXPECT_TRUE(queue_busy(queue));
    queue_request_back(queue, first, RTS_DOWN, true, 0);
    EXPECT_EQ(queue_next_bit(queue), 0);
    EXPECT_EQ(queue_next_bit(queue), 1);
    EXPECT_EQ(queue_next_bit(queue), QUEUE_NOT_YET);
    EXPECT_FALSE(queue_busy(queue));
}

TEST(PulseQueue, AFailedRequestEndsTheBitsAtItsPulseAndThoseBeforeItStillGoOut) {
    for (int failing = 0; failing < REQUESTS_PER_PULSE; ++failing) {
        PulseQueue queue;
        queue_start(queue);
        std::vector<int> slots;
        for (int i = 0; i < 5; ++i) slots.push_back(send_pulse(queue));
        // The pulses come back out of order: the fourth fails first.
        back(queue, slots[3], 1, failing);
        back(queue, slots[4], 1);
        for (int i = 0; i < 3; ++i) back(queue, slots[i], i % 2);
        EXPECT_EQ(queue_next_slot(queue), -1) << "nothing more is sent after a failure";
        EXPECT_EQ(queue_next_bit(queue), 0);
        EXPECT_EQ(queue_next_bit(queue), 1);
        EXPECT_EQ(queue_next_bit(queue), 0);
        // A failed RTS down leaves the next pulse without its rising edge, and a failed RTS up
        // its own: neither goes out, nor anything after.
        EXPECT_EQ(queue_next_bit(queue), QUEUE_ENDED) << "request " << failing;
        EXPECT_EQ(queue_next_bit(queue), QUEUE_ENDED);
    }
}

TEST(PulseQueue, ARequestThatCouldNotBeSentEndsTheBitsAtItsPulse) {
    PulseQueue queue;
    queue_start(queue);
    const int first = send_pulse(queue);
    const int slot = queue_next_slot(queue);
    queue_send(queue, slot);
    queue_request_sent(queue, slot, true);
    queue_request_sent(queue, slot, false);
    back(queue, first, 1);
    queue_request_back(queue, slot, RTS_UP, true, 0);
    EXPECT_EQ(queue_next_bit(queue), 1);
    EXPECT_EQ(queue_next_bit(queue), QUEUE_ENDED);
    EXPECT_FALSE(queue_busy(queue));
}

TEST(PulseQueue, NoMoreThanTheQueuesPulsesAreOutAtOnce) {
    PulseQueue queue;
    queue_start(queue);
    int sent = 0;
    while (send_pulse(queue) >= 0) ++sent;
    EXPECT_EQ(sent, PULSES_AHEAD);
    back(queue, 1, 0);
    EXPECT_EQ(queue_next_slot(queue), -1) << "back, but not handed out";
    back(queue, 0, 1);
    EXPECT_EQ(queue_next_slot(queue), -1);
    EXPECT_EQ(queue_next_bit(queue), 1);
    EXPECT_EQ(send_pulse(queue), 0);
    EXPECT_EQ(queue_next_slot(queue), -1);
    EXPECT_EQ(queue_next_bit(queue), 0);
    EXPECT_EQ(send_pulse(queue), 1);
}

}  // namespace

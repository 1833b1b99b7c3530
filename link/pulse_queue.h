#pragma once

// Which bits of a control-request path may be handed out. Every pulse is three requests, queued
// on the chip's control endpoint in order: RTS up, the status read, RTS down. A pulse's sample
// counts only when its own three requests and the pulse before's RTS down all came back done: a
// failed RTS up, or a failed RTS down before it, leaves the sample taken without its clock edge.
// Plain functions over a state the caller holds; nothing here knows USB.

constexpr int PULSES_AHEAD = 64;  // pulses whose requests may be out at once
constexpr int REQUESTS_PER_PULSE = 3;
constexpr int RTS_UP = 0;
constexpr int STATUS_READ = 1;
constexpr int RTS_DOWN = 2;

constexpr int QUEUE_NOT_YET = -1;  // queue_next_bit: the next pulse is still out
constexpr int QUEUE_ENDED = -2;    // queue_next_bit: the next pulse failed, or one before it did

struct QueuedPulse {
    long long pulse;  // which pulse the slot holds
    int done;         // requests come back, of REQUESTS_PER_PULSE
    int out;          // requests sent and not yet back
    bool failed;      // one of them failed or was not sent
    int sample;       // 0 or 1 once the status read is back
};

struct PulseQueue {
    QueuedPulse slots[PULSES_AHEAD];
    long long sent;        // pulses whose requests were sent, in order
    long long handed_out;  // bits handed out, in order
    long long failed_at;   // the first pulse that failed, or -1: none from it on goes out
};

// An empty queue, after the set-up's own RTS down has come back done.
void queue_start(PulseQueue& queue);

// The slot for the next pulse, or -1 when it may not be sent yet: PULSES_AHEAD are out, its slot
// still has requests out, or a pulse has failed.
int queue_next_slot(const PulseQueue& queue);

// The next pulse is being sent through `slot`; its requests are sent in order after this.
void queue_send(PulseQueue& queue, int slot);

// A request of the pulse in `slot` was sent (`sent`), or could not be: then the pulse has failed,
// and its later requests are not sent.
void queue_request_sent(PulseQueue& queue, int slot, bool sent);

// A request of the pulse in `slot` came back: `ok` when it was done as asked; `sample` is the
// status read's bit.
void queue_request_back(PulseQueue& queue, int slot, int request, bool ok, int sample);

// The next bit, 0 or 1, handed out; or QUEUE_NOT_YET, or QUEUE_ENDED.
int queue_next_bit(PulseQueue& queue);

// Requests still out.
bool queue_busy(const PulseQueue& queue);

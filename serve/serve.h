#pragma once

#include "common/frame.h"
#include "serve/serve_address.h"

// The camera on the network: the pictures of a run served over HTTP while it runs, on threads of
// this room's own that take no signals. The run hands each finished picture over whole and goes
// on at once: it never waits for a client, nor for the server.

constexpr int SERVED_TEXT_BYTES = 160;

// The run's state as the page and /status.json show it.
struct ServedState {
    long number;         // the last picture's number, from 1; 0 before the first
    long count;          // the run's pictures; 0 until stopped
    long long every_ms;  // the pace asked for; 0: each as soon as the device sends it
    long long time_ms;   // when the last picture came in, in milliseconds since 1970 (UTC)
    char port[SERVED_TEXT_BYTES];
    char way[SERVED_TEXT_BYTES];
    char warning[SERVED_TEXT_BYTES];  // the last failure or warning; empty when none
};

// Why the address could not be had: the system's error (errno, or WSAGetLastError on Windows).
struct ServeFailure {
    int system_error;
};

// Binds `address` and starts serving (503 for the pictures until the first). False, with the
// reason, when the address cannot be had (in use, not permitted, not this machine's). The stop is
// registered with the run's end, so that whatever ends the run closes every socket.
bool serve_start(const ServeAddress& address, ServeFailure& failure);

// Hands the state over, with the frame when `frame` is not null: copied whole, without a lock
// and without waiting, nothing taken from the heap. A picture the server has not yet taken is
// replaced by the next. Does nothing when not serving.
void serve_publish(const FrameBuffer* frame, const ServedState& state);

// Closes the listening socket and every connection, stalled ones too, and ends the threads:
// within a fraction of a second. Does nothing when not serving.
void serve_stop();

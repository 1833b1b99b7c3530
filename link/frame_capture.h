#pragma once

#include "common/frame.h"

constexpr int SYNC_ONES = 100;
constexpr int SYNC_ZEROS = 65;
constexpr int SKIP_BITS = 16;

// Picture bytes between two reports of progress: about one per cent of the frame.
constexpr int PROGRESS_STEP_BYTES = 128;

// Where a stream of bits stands in the protocol: the idle hunt for a run of SYNC_ONES ones, the
// gap hunt for a run of SYNC_ZEROS zeros, then SKIP_BITS bits and the picture's. capture_frame
// follows it, and so does a way whose bits cost more once the picture may have begun (the
// driver's copy), so that the two never disagree on where the frame is.
struct ProtocolPhase {
    int run = 0;                          // the hunt's run so far
    bool picture_may_have_begun = false;  // the idle hunt's run of ones is in
    long frame_bits_left = -1;            // after the gap: skipped and picture bits; -1 before
};

// What a bit was to the protocol.
enum class BitRole {
    HUNTED,   // a bit of either hunt
    SKIPPED,  // one of the SKIP_BITS after the gap
    PICTURE,  // one of the picture's
    LAST,     // the picture's last: the phase is back in the idle hunt
};

// Takes the next bit; `phase` then stands after it.
BitRole protocol_follow(ProtocolPhase& phase, int bit);

// Back to the idle hunt: the stream must be found again.
void protocol_restart(ProtocolPhase& phase);

// True while the start pattern is still hunted for: nothing of the frame has come.
inline bool protocol_hunting(const ProtocolPhase& phase) { return phase.frame_bits_left < 0; }

// True when the next bit is one of the picture's.
inline bool protocol_in_picture(const ProtocolPhase& phase) {
    return phase.frame_bits_left >= 0 && phase.frame_bits_left <= 8L * FRAME_BYTES;
}

// Told how many picture bytes are in: 0 when the picture starts, then every PROGRESS_STEP_BYTES.
using ProgressReport = void (*)(int bytes_stored);

// Asked while the start pattern is hunted for whether to go on hunting, before each read of the
// port (at most PULSES_A_READ pulses apart); false gives up.
using HuntWatch = bool (*)();

// Told each time the port restarts its stream (read_bit answered PORT_RESTART), before the hunt
// starts again or the frame is given up: the way the port reaches its lines may have changed.
using RestartReport = void (*)();

// Blocks until one whole frame has been read from the port. False, at once, when the port is
// lost: the frame is then incomplete. A port that restarts its stream sends the capture back to
// the idle hunt while it hunts, and counts as lost after the gap. `progress`, if given, hears how
// far the picture has come. `keep_hunting`, if given, can end the hunt: false then too, and the
// caller, whose watch it is, knows why. Once the gap is found nothing ends the frame but the port,
// or a signal recorded by the run's end, which ends the capture in any phase (looked at before
// each read of the port, as the watch is). `restarted`, if
// given, hears of each restart. `keep_capturing`, if given, is asked with each report of
// progress whether the frame is still wanted: false ends the capture then (a person's key).
bool capture_frame(FrameBuffer& frame, ProgressReport progress = nullptr,
                   HuntWatch keep_hunting = nullptr, RestartReport restarted = nullptr,
                   HuntWatch keep_capturing = nullptr);

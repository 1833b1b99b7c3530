#include "link/frame_capture.h"

#include <cstring>

#include "common/run_end.h"
#include "link/port.h"

BitRole protocol_follow(ProtocolPhase& phase, int bit) {
    if (!phase.picture_may_have_begun) {
        phase.run = bit == 1 ? phase.run + 1 : 0;
        if (phase.run >= SYNC_ONES) {
            phase.picture_may_have_begun = true;
            phase.run = 0;
        }
        return BitRole::HUNTED;
    }
    if (phase.frame_bits_left < 0) {
        // A one only breaks the run of zeros: the idle hunt's ones are not needed again.
        phase.run = bit == 0 ? phase.run + 1 : 0;
        if (phase.run >= SYNC_ZEROS) phase.frame_bits_left = SKIP_BITS + 8L * FRAME_BYTES;
        return BitRole::HUNTED;
    }
    const bool picture = protocol_in_picture(phase);
    if (--phase.frame_bits_left > 0) return picture ? BitRole::PICTURE : BitRole::SKIPPED;
    // Whatever follows is another frame's.
    protocol_restart(phase);
    return BitRole::LAST;
}

void protocol_restart(ProtocolPhase& phase) { phase = ProtocolPhase{}; }

namespace {

constexpr long PICTURE_BITS = 8L * FRAME_BYTES;
constexpr long PROGRESS_STEP_BITS = 8L * PROGRESS_STEP_BYTES;
static_assert(PICTURE_BITS % PROGRESS_STEP_BITS == 0, "every report falls on a whole read");
static_assert(PROGRESS_STEP_BITS % PULSES_A_READ == 0, "reads between reports are whole");
static_assert(PULSES_A_READ % 8 == 0 && PULSES_A_READ <= 64, "a read is whole bytes of a word");

// What a capture has taken so far.
struct Taking {
    ProtocolPhase phase;
    unsigned accumulator = 0;
    int bits_in_byte = 0;
    int stored = 0;
};

// The pulses the next read may make: no more than can come before the next point where the
// capture must look (the earliest end of the hunt, the picture's start, each report of progress,
// the frame's end), so that nothing is read past the frame and every look comes right after the
// pulse it would come after were the bits read one at a time.
int next_read(const ProtocolPhase& phase) {
    long until = 0;
    if (!phase.picture_may_have_begun) {
        until = SYNC_ONES - phase.run + SYNC_ZEROS;
    } else if (protocol_hunting(phase)) {
        until = SYNC_ZEROS - phase.run;
    } else if (phase.frame_bits_left > PICTURE_BITS) {
        until = phase.frame_bits_left - PICTURE_BITS;
    } else {
        until = (phase.frame_bits_left - 1) % PROGRESS_STEP_BITS + 1;
    }
    return until < PULSES_A_READ ? static_cast<int>(until) : PULSES_A_READ;
}

// One bit, as the protocol has it; true when it was the frame's last.
bool take_bit(Taking& taking, FrameBuffer& frame, int bit) {
    const BitRole role = protocol_follow(taking.phase, bit);
    if (role == BitRole::HUNTED || role == BitRole::SKIPPED) return false;
    taking.accumulator = (taking.accumulator << 1) | static_cast<unsigned>(bit);
    if (++taking.bits_in_byte == 8) {
        frame.bytes[taking.stored++] = static_cast<unsigned char>(taking.accumulator & 0xFF);
        taking.accumulator = 0;
        taking.bits_in_byte = 0;
    }
    return role == BitRole::LAST;
}

// A read of whole picture bytes, the first at a byte's start: a full one as one word, the first
// bit the highest, so the bytes in the order they came.
bool take_bytes(Taking& taking, FrameBuffer& frame, const PulseBits& read) {
    if (read.count == 64) {
        unsigned char word[8];
        for (int i = 0; i < 8; ++i) word[i] = static_cast<unsigned char>(read.bits >> (56 - 8 * i));
        std::memcpy(frame.bytes + taking.stored, word, sizeof word);
        taking.stored += 8;
    } else {
        for (int shift = read.count - 8; shift >= 0; shift -= 8) {
            frame.bytes[taking.stored++] = static_cast<unsigned char>(read.bits >> shift);
        }
    }
    taking.phase.frame_bits_left -= read.count;
    if (taking.phase.frame_bits_left > 0) return false;
    protocol_restart(taking.phase);
    return true;
}

}  // namespace

bool capture_frame(FrameBuffer& frame, ProgressReport progress, HuntWatch keep_hunting,
                   RestartReport restarted, HuntWatch keep_capturing) {
    Taking taking;
    ProtocolPhase& phase = taking.phase;
    for (;;) {
        // A signal recorded by the run's end ends the capture in any phase.
        if (run_end_signal() != 0) return false;
        const bool hunting = protocol_hunting(phase);
        if (hunting && keep_hunting != nullptr && !keep_hunting()) return false;
        const PulseBits read = read_bits(next_read(phase));
        bool last = false;
        if (protocol_in_picture(phase) && taking.bits_in_byte == 0 && read.count % 8 == 0) {
            last = read.count > 0 && take_bytes(taking, frame, read);
        } else {
            for (int shift = read.count - 1; shift >= 0 && !last; --shift) {
                last = take_bit(taking, frame, static_cast<int>((read.bits >> shift) & 1));
            }
        }
        if (last) return true;
        if (read.stop == PORT_RESTART) {
            if (restarted != nullptr) restarted();
            // After the gap a broken stream cannot be mended: the frame's bits would be shifted.
            if (!protocol_hunting(phase)) return false;
            protocol_restart(phase);
            continue;
        }
        if (read.stop == PORT_LOST) return false;
        if (protocol_in_picture(phase) && taking.bits_in_byte == 0 &&
            taking.stored % PROGRESS_STEP_BYTES == 0 && read.count > 0) {
            if (progress != nullptr) progress(taking.stored);
            if (keep_capturing != nullptr && !keep_capturing()) return false;
        }
    }
}

#include "link/frame_capture.h"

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

bool capture_frame(FrameBuffer& frame, ProgressReport progress, HuntWatch keep_hunting,
                   RestartReport restarted, HuntWatch keep_capturing) {
    ProtocolPhase phase;
    unsigned accumulator = 0;
    int bits_in_byte = 0;
    int stored = 0;
    for (;;) {
        // A signal recorded by the run's end ends the capture in any phase.
        if (run_end_signal() != 0) return false;
        const bool hunting = protocol_hunting(phase);
        if (hunting && keep_hunting != nullptr && !keep_hunting()) return false;
        const int bit = read_bit();
        if (bit == PORT_RESTART) {
            if (restarted != nullptr) restarted();
            // After the gap a broken stream cannot be mended: the frame's bits would be shifted.
            if (!hunting) return false;
            protocol_restart(phase);
            continue;
        }
        if (bit == PORT_LOST) return false;
        const BitRole role = protocol_follow(phase, bit);
        if (role == BitRole::HUNTED) continue;
        if (role != BitRole::SKIPPED) {
            accumulator = (accumulator << 1) | static_cast<unsigned>(bit);
            if (++bits_in_byte == 8) {
                frame.bytes[stored++] = static_cast<unsigned char>(accumulator & 0xFF);
                accumulator = 0;
                bits_in_byte = 0;
            }
        }
        if (role == BitRole::LAST) return true;
        if (protocol_in_picture(phase) && bits_in_byte == 0 && stored % PROGRESS_STEP_BYTES == 0) {
            if (progress != nullptr) progress(stored);
            if (keep_capturing != nullptr && !keep_capturing()) return false;
        }
    }
}

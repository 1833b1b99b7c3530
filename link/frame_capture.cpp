#include "link/frame_capture.h"

#include "common/run_end.h"
#include "link/port.h"

namespace {

enum Hunt { FOUND, START_OVER, LOST };

// Reads until `length` consecutive bits equal `value`; any other bit restarts the count.
Hunt hunt_run(int value, int length, HuntWatch keep_hunting) {
    int run = 0;
    while (run < length) {
        if (run_end_signal() != 0) return LOST;
        if (keep_hunting != nullptr && !keep_hunting()) return LOST;
        const int bit = read_bit();
        if (bit == PORT_LOST) return LOST;
        if (bit == PORT_RESTART) return START_OVER;
        run = bit == value ? run + 1 : 0;
    }
    return FOUND;
}

// After the gap hunt a broken stream cannot be mended: the frame's bits would be shifted.
bool read_on(int& bit) {
    if (run_end_signal() != 0) return false;
    bit = read_bit();
    return bit != PORT_LOST && bit != PORT_RESTART;
}

}  // namespace

bool capture_frame(FrameBuffer& frame, ProgressReport progress, HuntWatch keep_hunting) {
    for (Hunt hunt = START_OVER; hunt != FOUND;) {
        hunt = hunt_run(1, SYNC_ONES, keep_hunting);
        if (hunt == FOUND) hunt = hunt_run(0, SYNC_ZEROS, keep_hunting);
        if (hunt == LOST) return false;
    }
    int bit = 0;
    for (int i = 0; i < SKIP_BITS; ++i) {
        if (!read_on(bit)) return false;
    }
    for (int i = 0; i < FRAME_BYTES; ++i) {
        if (progress != nullptr && i % PROGRESS_STEP_BYTES == 0) {
            progress(i);
        }
        unsigned accumulator = 0;
        for (int b = 0; b < 8; ++b) {
            if (!read_on(bit)) return false;
            accumulator = (accumulator << 1) | static_cast<unsigned>(bit);
        }
        frame.bytes[i] = static_cast<unsigned char>(accumulator & 0xFF);
    }
    return true;
}

#include "link/frame_capture.h"

#include "link/port.h"

namespace {

// Reads until `length` consecutive bits equal `value`; any other bit restarts the count.
bool hunt_run(int value, int length) {
    int run = 0;
    while (run < length) {
        const int bit = read_bit();
        if (bit == PORT_LOST) {
            return false;
        }
        run = bit == value ? run + 1 : 0;
    }
    return true;
}

}  // namespace

bool capture_frame(FrameBuffer& frame, ProgressReport progress) {
    if (!hunt_run(1, SYNC_ONES) || !hunt_run(0, SYNC_ZEROS)) {
        return false;
    }
    for (int i = 0; i < SKIP_BITS; ++i) {
        if (read_bit() == PORT_LOST) {
            return false;
        }
    }
    for (int i = 0; i < FRAME_BYTES; ++i) {
        if (progress != nullptr && i % PROGRESS_STEP_BYTES == 0) {
            progress(i);
        }
        unsigned accumulator = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const int value = read_bit();
            if (value == PORT_LOST) {
                return false;
            }
            accumulator = (accumulator << 1) | static_cast<unsigned>(value);
        }
        frame.bytes[i] = static_cast<unsigned char>(accumulator & 0xFF);
    }
    return true;
}

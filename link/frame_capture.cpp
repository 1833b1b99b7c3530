#include "link/frame_capture.h"

#include "link/port.h"

namespace {

// Reads until `length` consecutive bits equal `value`; any other bit restarts the count.
void hunt_run(int value, int length) {
    int run = 0;
    while (run < length) {
        run = read_bit() == value ? run + 1 : 0;
    }
}

}  // namespace

void capture_frame(FrameBuffer& frame) {
    hunt_run(1, SYNC_ONES);
    hunt_run(0, SYNC_ZEROS);
    for (int i = 0; i < SKIP_BITS; ++i) {
        read_bit();
    }
    for (int i = 0; i < FRAME_BYTES; ++i) {
        unsigned accumulator = 0;
        for (int bit = 0; bit < 8; ++bit) {
            accumulator = (accumulator << 1) | static_cast<unsigned>(read_bit());
        }
        frame.bytes[i] = static_cast<unsigned char>(accumulator & 0xFF);
    }
}

#include "run/run_capture.h"

#include <cstdio>

#include "common/frame.h"
#include "link/frame_capture.h"
#include "link/port.h"
#include "picture/bitmap.h"
#include "run/messages.h"

int run_capture() {
    if (!open_port()) {
        std::printf("%s", OPEN_FAILED_MESSAGE);
        return EXIT_FAILED;
    }
    FrameBuffer frame;
    if (!capture_frame(frame)) {
        std::printf("%s", PORT_LOST_MESSAGE);
        close_port();
        return EXIT_FAILED;
    }
    const bool written = write_bitmap(frame);
    if (!written) {
        std::printf("%s", WRITE_FAILED_MESSAGE);
    }
    close_port();
    return written ? EXIT_CAPTURED : EXIT_FAILED;
}

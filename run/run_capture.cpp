#include "run/run_capture.h"

#include <cstdio>
#include <cstdlib>

#include "common/frame.h"
#include "link/frame_capture.h"
#include "link/port.h"
#include "link/port_name.h"
#include "picture/bitmap.h"
#include "run/messages.h"
#include "run/status_line.h"

int run_capture() {
    if (!open_port()) {
        std::printf("%s", OPEN_FAILED_MESSAGE);
        return EXIT_FAILED;
    }
    FrameBuffer frame;
    const ProgressReport progress = status_line_begin(port_label(std::getenv(PORT_SETTING)));
    const bool captured = capture_frame(frame, progress);
    // Gone before any message, so that standard output's lines stand as they always have.
    status_line_end();
    if (!captured) {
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

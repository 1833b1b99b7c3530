#pragma once

#include "common/frame.h"

constexpr int SYNC_ONES = 100;
constexpr int SYNC_ZEROS = 65;
constexpr int SKIP_BITS = 16;

// Blocks until one whole frame has been read from the port; there is no time-out. False, at once,
// when the port is lost: the frame is then incomplete.
bool capture_frame(FrameBuffer& frame);

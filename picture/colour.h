#pragma once

#include "common/frame.h"

struct Bgr {
    unsigned char blue;
    unsigned char green;
    unsigned char red;
};

// The colour of one pixel (row 0..71, column 0..95); a pure function of the frame's bytes.
Bgr convert_pixel(const FrameBuffer& frame, int row, int column);

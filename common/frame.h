#pragma once

// One captured frame: 72 rows of 48 UYVY groups (U, Y0, V, Y1), row 0 received first and shown
// at the top of the picture.

constexpr int FRAME_WIDTH = 96;
constexpr int FRAME_HEIGHT = 72;
constexpr int ROW_BYTES = 192;
constexpr int FRAME_BYTES = FRAME_HEIGHT * ROW_BYTES;
static_assert(FRAME_BYTES == 0x3600, "the device sends 13824 bytes a frame");
static_assert(ROW_BYTES == 2 * FRAME_WIDTH, "UYVY carries two bytes a pixel");

struct FrameBuffer {
    unsigned char bytes[FRAME_BYTES];
};

#pragma once

#include "common/frame.h"

constexpr const char* OUTPUT_FILE_NAME = "output.bmp";

constexpr int FILE_HEADER_BYTES = 14;
constexpr int INFO_HEADER_BYTES = 40;
constexpr int PIXEL_DATA_OFFSET = FILE_HEADER_BYTES + INFO_HEADER_BYTES;
constexpr int BITMAP_FILE_BYTES = PIXEL_DATA_OFFSET + FRAME_WIDTH * FRAME_HEIGHT * 3;
static_assert(BITMAP_FILE_BYTES == 20790, "a frame makes a 20790-byte bitmap");
static_assert(FRAME_WIDTH * 3 % 4 == 0, "rows need no padding");

// Writes the frame as the file `picture` ("output.bmp" unless the user names another): into a new
// temporary file beside it, renamed over the picture in one step once complete. On any failure
// the previous picture, if there was one, is left as it was, and the result is false.
bool write_bitmap(const FrameBuffer& frame, const char* picture);

#pragma once

#include <cstdio>

#include "common/frame.h"

// PNG's own framing around the deflated rows: the signature, IHDR and IEND chunks' fixed bytes.
constexpr int PNG_SIGNATURE_BYTES = 8;
constexpr int PNG_CHUNK_FRAMING_BYTES = 12;  // length, type, CRC
constexpr int PNG_HEADER_DATA_BYTES = 13;
// A row as PNG filters it: the filter type (0, none), then red, green, blue for each pixel.
constexpr int PNG_ROW_BYTES = 1 + FRAME_WIDTH * 3;
// The deflated rows go out in IDAT chunks of at most this much data.
constexpr int PNG_IDAT_BYTES = 8192;

// Writes the frame to `file` as a PNG: 8-bit RGB, rows from the first captured (the top) to the
// last, each pixel as convert_pixel gives it, so the same pixels as the bitmap. Each row is
// converted and deflated as it goes: the only buffers are a row, one IDAT chunk's data and
// zlib's working memory, all fixed; nothing comes from the heap. False at the first write (or
// zlib call) that fails.
bool write_png_contents(std::FILE* file, const FrameBuffer& frame);

// zlib's own result for the call that failed in the last write_png_contents (Z_MEM_ERROR,
// Z_STREAM_ERROR ...), 0 when zlib did not fail it: a failed write leaves errno, zlib does not.
int png_zlib_failure();

// zlib's words for its result, as zlib gives them ("insufficient memory").
const char* zlib_failure_words(int zlib_result);

// More than a frame's PNG ever takes: the rows stored when deflate cannot shrink them, with its
// blocks' framing, and the chunks around them.
constexpr int PNG_MOST_BYTES = 32 * 1024;
static_assert(PNG_MOST_BYTES > FRAME_HEIGHT * PNG_ROW_BYTES + 1024, "room for stored rows");

// The same PNG into memory, for one caller at a time besides the files' writer (the server's
// thread): the bytes' count, 0 should deflate fail.
int png_bytes(const FrameBuffer& frame, unsigned char (&into)[PNG_MOST_BYTES]);

#pragma once

#include <cstdio>

#include "common/frame.h"
#include "picture/new_file.h"
#include "picture/picture_format.h"
#include "picture/temporary_file.h"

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

// The bitmap file's contents: the headers, then the rows from the last captured to the first,
// each pixel converted as it is written. False at the first write that fails.
bool write_bitmap_contents(std::FILE* file, const FrameBuffer& frame);

// The same bytes into memory.
void bitmap_bytes(const FrameBuffer& frame, unsigned char (&into)[BITMAP_FILE_BYTES]);

// Why a picture was not written: what stands at its name where that is no regular file (which
// is never replaced), else the system's error for the call that failed (0 when it gave none).
struct PictureFailure {
    Standing standing;
    int system_error;
    int zlib_error = 0;  // zlib's own result where zlib failed the PNG (then no system error)
};

// A picture being made, in two steps around the capture: its temporary file is created before
// the port is opened, so that a picture that cannot be written costs no clock pulse.
struct PictureFile {
    std::FILE* file;
    char temporary[TEMPORARY_NAME_BYTES];
    PictureFormat format = PictureFormat::BMP;  // what finish_picture writes
    bool last = true;         // the run's last picture: its rename is the point of no return
    bool directory_unsynced;  // saved, but its directory's sync failed: a power loss may lose it
    PictureFailure failure;   // after a step has failed
};

// Creates the temporary file beside `picture`, registered with the run's end to be removed.
// False when it cannot be had (no such directory, no permission) or something other than a
// regular file stands at `picture` (a directory, a device, a FIFO, a link); nothing is then left
// or touched.
bool begin_picture(const char* picture, PictureFile& file);

// Writes the frame into the file begun, syncs it to the disk and, once what stands at `picture`
// has been looked at again, puts it in its place in one step. That rename is the run's point of
// no return when `last` says this is the run's last picture. On any failure (a full disk shows
// here), or a signal recorded before the rename, the file is removed, the previous picture left
// as it was, and the result is false.
bool finish_picture(PictureFile& file, const FrameBuffer& frame, const char* picture);

// The whole picture into `stream` (standard output, for -o -), flushed. False at the first
// write that fails, with the error in `failure`.
bool send_picture(std::FILE* stream, const FrameBuffer& frame, PictureFormat format,
                  PictureFailure& failure);

// Closes and removes the file begun: there is no picture this time.
void abandon_picture(PictureFile& file);

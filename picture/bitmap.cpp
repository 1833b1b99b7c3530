#include "picture/bitmap.h"

#include <cstdint>
#include <cstdio>

#include "common/run_end.h"
#include "picture/colour.h"
#include "picture/new_file.h"
#include "picture/picture_format.h"
#include "picture/png.h"
#include "picture/temporary_file.h"

namespace {

constexpr std::uint32_t BI_RGB = 0;

void put_le16(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put_le32(unsigned char* at, std::uint32_t value) {
    put_le16(at, value & 0xFFFF);
    put_le16(at + 2, value >> 16);
}

// BITMAPFILEHEADER, little-endian and packed.
void fill_file_header(unsigned char* header) {
    put_le16(header + 0, 0x4D42);              // bfType, "BM"
    put_le32(header + 2, BITMAP_FILE_BYTES);   // bfSize
    put_le16(header + 6, 0);                   // bfReserved1
    put_le16(header + 8, 0);                   // bfReserved2
    put_le32(header + 10, PIXEL_DATA_OFFSET);  // bfOffBits
}

// BITMAPINFOHEADER; a positive biHeight stores the rows bottom-up.
void fill_info_header(unsigned char* header) {
    put_le32(header + 0, INFO_HEADER_BYTES);  // biSize
    put_le32(header + 4, FRAME_WIDTH);        // biWidth
    put_le32(header + 8, FRAME_HEIGHT);       // biHeight
    put_le16(header + 12, 1);                 // biPlanes
    put_le16(header + 14, 24);                // biBitCount
    put_le32(header + 16, BI_RGB);            // biCompression
    put_le32(header + 20, 0);                 // biSizeImage
    put_le32(header + 24, 0);                 // biXPelsPerMeter
    put_le32(header + 28, 0);                 // biYPelsPerMeter
    put_le32(header + 32, 0);                 // biClrUsed
    put_le32(header + 36, 0);                 // biClrImportant
}

}  // namespace

void bitmap_bytes(const FrameBuffer& frame, unsigned char (&into)[BITMAP_FILE_BYTES]) {
    fill_file_header(into);
    fill_info_header(into + FILE_HEADER_BYTES);
    unsigned char* at = into + PIXEL_DATA_OFFSET;
    for (int row = FRAME_HEIGHT - 1; row >= 0; --row) {
        for (int column = 0; column < FRAME_WIDTH; ++column) {
            const Bgr pixel = convert_pixel(frame, row, column);
            *at++ = pixel.blue;
            *at++ = pixel.green;
            *at++ = pixel.red;
        }
    }
}

bool write_bitmap_contents(std::FILE* file, const FrameBuffer& frame) {
    unsigned char bytes[BITMAP_FILE_BYTES];
    bitmap_bytes(frame, bytes);
    return std::fwrite(bytes, sizeof bytes, 1, file) == 1;
}

namespace {

// The temporary file's name as the run's end removes it, should the flow not get to it: a copy,
// since the caller's PictureFile may be gone by then.
char begun_temporary[TEMPORARY_NAME_BYTES];

void remove_begun(void*) { std::remove(begun_temporary); }

void stop_removing() { run_end_unregister(remove_begun, nullptr); }

struct Renaming {
    const char* from;
    const char* to;
};

bool rename_step(void* what) {
    const Renaming& renaming = *static_cast<const Renaming*>(what);
    return replace_file(renaming.from, renaming.to);
}

// A write that failed: zlib's own result where zlib failed it, else the stream's error.
void failed_write(PictureFailure& failure, PictureFormat format) {
    const int zlib = format == PictureFormat::PNG ? png_zlib_failure() : 0;
    if (zlib != 0) {
        failure.zlib_error = zlib;
    } else {
        failure.system_error = last_stream_error();
    }
}

bool replaceable(Standing standing) {
    return standing == Standing::NOTHING || standing == Standing::FILE;
}

}  // namespace

bool begin_picture(const char* picture, PictureFile& file) {
    const Standing standing = standing_at(picture);
    file.failure = PictureFailure{standing, 0};
    file.file = replaceable(standing) ? create_temporary_file(picture, file.temporary) : nullptr;
    file.directory_unsynced = false;
    if (file.file == nullptr) {
        if (replaceable(standing)) file.failure.system_error = last_system_error();
        file.temporary[0] = '\0';
        return false;
    }
    std::snprintf(begun_temporary, sizeof begun_temporary, "%s", file.temporary);
    run_end_register(remove_begun, nullptr);
    return true;
}

bool finish_picture(PictureFile& file, const FrameBuffer& frame, const char* picture) {
    file.failure = PictureFailure{Standing::NOTHING, 0};
    // On the disk before it replaces the old picture: a file system may order the rename first.
    // A full disk often shows only when the buffer is flushed.
    const bool written =
        write_picture_contents(file.file, frame, file.format) && sync_file(file.file);
    if (!written) failed_write(file.failure, file.format);
    const bool closed = std::fclose(file.file) == 0;
    if (written && !closed) file.failure.system_error = last_stream_error();
    file.file = nullptr;
    // Looked at again, as late as can be: what came to stand there during the capture is not
    // replaced either. Between this look and the rename no check can reach.
    const Standing standing = written && closed ? standing_at(picture) : Standing::NOTHING;
    if (!replaceable(standing)) file.failure.standing = standing;
    Renaming renaming{file.temporary, picture};
    bool replaced = written && closed && replaceable(standing);
    if (replaced && !run_end_commit(rename_step, &renaming, file.last)) {
        file.failure.system_error = last_system_error();
        replaced = false;
    }
    if (!replaced) {
        std::remove(file.temporary);
    }
    stop_removing();
    // The old picture is gone now: a failed sync of the directory is said, not a failure.
    file.directory_unsynced = replaced && !sync_directory_of(picture);
    return replaced;
}

void abandon_picture(PictureFile& file) {
    std::fclose(file.file);
    file.file = nullptr;
    std::remove(file.temporary);
    stop_removing();
}

bool send_picture(std::FILE* stream, const FrameBuffer& frame, PictureFormat format,
                  PictureFailure& failure) {
    failure = PictureFailure{Standing::NOTHING, 0};
    if (!write_picture_contents(stream, frame, format) || std::fflush(stream) != 0) {
        failed_write(failure, format);
        return false;
    }
    return true;
}

bool write_bitmap(const FrameBuffer& frame, const char* picture) {
    PictureFile file;
    return begin_picture(picture, file) && finish_picture(file, frame, picture);
}

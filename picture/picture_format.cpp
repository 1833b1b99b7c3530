/*
 * Picks a picture's format from the end of its name and hands the frame to the writer for that
 * format.
 */
#include "picture/picture_format.h"

#include <cstring>

#include "picture/bitmap.h"
#include "picture/png.h"

PictureFormat picture_format_for_name(const char* picture) {
    static const char SUFFIX[] = ".png";
    const std::size_t length = std::strlen(picture);
    const std::size_t suffix = sizeof SUFFIX - 1;
    if (length < suffix) return PictureFormat::BMP;
    // For "A.PNG" the comparison starts at index 1. Only ASCII capitals are lowered, whatever the
    // locale, and ".png" alone also counts as PNG.
    for (std::size_t i = 0; i < suffix; ++i) {
        char c = picture[length - suffix + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != SUFFIX[i]) return PictureFormat::BMP;
    }
    return PictureFormat::PNG;
}

bool write_picture_contents(std::FILE* file, const FrameBuffer& frame, PictureFormat format) {
    return format == PictureFormat::PNG ? write_png_contents(file, frame)
                                        : write_bitmap_contents(file, frame);
}

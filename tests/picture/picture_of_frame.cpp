// picture_of_frame bmp|png FRAME OUT: writes the picture of FRAME (13824 UYVY bytes) as the
// program does, for the tests that decode it with tools of their own.
#include <cstdio>
#include <cstring>

#include "picture/picture_format.h"

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "bmp") != 0 && std::strcmp(argv[1], "png") != 0)) {
        std::fprintf(stderr, "usage: picture_of_frame bmp|png FRAME OUT\n");
        return 2;
    }
    FrameBuffer frame;
    std::FILE* in = std::fopen(argv[2], "rb");
    if (in == nullptr || std::fread(frame.bytes, 1, FRAME_BYTES, in) != FRAME_BYTES) {
        std::fprintf(stderr, "picture_of_frame: cannot read %d bytes from %s\n", FRAME_BYTES,
                     argv[2]);
        return 1;
    }
    std::fclose(in);
    const PictureFormat format =
        std::strcmp(argv[1], "png") == 0 ? PictureFormat::PNG : PictureFormat::BMP;
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr || !write_picture_contents(out, frame, format) || std::fclose(out) != 0) {
        std::fprintf(stderr, "picture_of_frame: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

// The PNG writer over any frame: what it writes is read here chunk by chunk (lengths, types,
// CRCs by zlib's crc32, IHDR's fields, IDAT's data inflated by zlib's own inflate) and holds the
// pixels given (convert_pixel's, top row first, filter 0) and nothing after IEND. And a file
// whose writes fail from any byte on is answered false.

#define _GNU_SOURCE 1
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "picture/colour.h"
#include "picture/png.h"

namespace {

std::uint32_t be32(const std::vector<unsigned char>& d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) << 24 | static_cast<std::uint32_t>(d[at + 1]) << 16 |
           static_cast<std::uint32_t>(d[at + 2]) << 8 | d[at + 3];
}

struct Sink {
    std::vector<unsigned char> bytes;
    long long room;  // bytes the file takes before its writes fail; -1: all
};

ssize_t sink_write(void* cookie, const char* buffer, size_t size) {
    Sink& sink = *static_cast<Sink*>(cookie);
    if (sink.room >= 0 && static_cast<long long>(sink.bytes.size() + size) > sink.room) return -1;
    sink.bytes.insert(sink.bytes.end(), buffer, buffer + size);
    return static_cast<ssize_t>(size);
}

bool write_to(Sink& sink, const FrameBuffer& frame) {
    cookie_io_functions_t io{};
    io.write = sink_write;
    std::FILE* file = fopencookie(&sink, "w", io);
    FUZZ_CHECK(file != nullptr);
    // Buffered, as the picture's file is, and flushed after, as finish_picture does: the failure
    // may show only there.
    const bool written = write_png_contents(file, frame);
    const bool flushed = std::fflush(file) == 0;
    std::fclose(file);
    return written && flushed;
}

void check_picture(const std::vector<unsigned char>& png, const FrameBuffer& frame) {
    static const unsigned char SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    FUZZ_CHECK(png.size() > sizeof SIGNATURE);
    FUZZ_CHECK(std::memcmp(png.data(), SIGNATURE, sizeof SIGNATURE) == 0);
    std::vector<unsigned char> deflated;
    std::vector<std::string> types;
    std::size_t at = sizeof SIGNATURE;
    while (at < png.size()) {
        FUZZ_CHECK(at + 12 <= png.size());
        const std::uint32_t length = be32(png, at);
        FUZZ_CHECK(length <= png.size() - at - 12);
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        const unsigned char* body = png.data() + at + 8;
        const uLong crc = crc32(crc32(0, nullptr, 0), png.data() + at + 4, length + 4);
        FUZZ_CHECK(crc == be32(png, at + 8 + length));
        if (type == "IHDR") {
            FUZZ_CHECK(length == 13);
            const std::vector<unsigned char> h(body, body + 13);
            FUZZ_CHECK(be32(h, 0) == FRAME_WIDTH && be32(h, 4) == FRAME_HEIGHT);
            FUZZ_CHECK(h[8] == 8 && h[9] == 2 && h[10] == 0 && h[11] == 0 && h[12] == 0);
        } else if (type == "IDAT") {
            deflated.insert(deflated.end(), body, body + length);
        }
        types.push_back(type);
        at += 12 + length;
    }
    FUZZ_CHECK(types.size() >= 3 && types.front() == "IHDR" && types.back() == "IEND");
    for (std::size_t i = 1; i + 1 < types.size(); ++i) FUZZ_CHECK(types[i] == "IDAT");
    // One row more of room than the picture holds, so that trailing rows would be seen.
    std::vector<unsigned char> rows((FRAME_HEIGHT + 1) * (1 + 3 * FRAME_WIDTH));
    z_stream z{};
    FUZZ_CHECK(inflateInit(&z) == Z_OK);
    z.next_in = deflated.data();
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = rows.data();
    z.avail_out = static_cast<uInt>(rows.size());
    FUZZ_CHECK(inflate(&z, Z_FINISH) == Z_STREAM_END);
    FUZZ_CHECK(z.avail_in == 0);
    FUZZ_CHECK(z.total_out == static_cast<uLong>(FRAME_HEIGHT * (1 + 3 * FRAME_WIDTH)));
    inflateEnd(&z);
    for (int row = 0; row < FRAME_HEIGHT; ++row) {
        const unsigned char* r = rows.data() + row * (1 + 3 * FRAME_WIDTH);
        FUZZ_CHECK(r[0] == 0);
        for (int column = 0; column < FRAME_WIDTH; ++column) {
            const Bgr pixel = convert_pixel(frame, row, column);
            FUZZ_CHECK(r[1 + 3 * column] == pixel.red);
            FUZZ_CHECK(r[2 + 3 * column] == pixel.green);
            FUZZ_CHECK(r[3 + 3 * column] == pixel.blue);
        }
    }
}

}  // namespace

// Input: two bytes of where the writes fail (0: never), then the frame's bytes, repeated to fill
// it when fewer.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 3) return 0;
    static FrameBuffer frame;
    const std::size_t given = size - 2;
    for (int i = 0; i < FRAME_BYTES; ++i) frame.bytes[i] = data[2 + i % given];
    Sink sink{{}, -1};
    FUZZ_CHECK(write_to(sink, frame));
    check_picture(sink.bytes, frame);
    const long long fail_at = data[0] << 8 | data[1];
    if (fail_at > 0 && fail_at < static_cast<long long>(sink.bytes.size())) {
        Sink failing{{}, fail_at};
        FUZZ_CHECK(!write_to(failing, frame));
    }
    return 0;
}

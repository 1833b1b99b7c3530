#include "picture/png.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "picture/colour.h"

namespace {

constexpr unsigned char SIGNATURE[PNG_SIGNATURE_BYTES] = {0x89, 'P',  'N',  'G',
                                                          '\r', '\n', 0x1A, '\n'};
constexpr int BIT_DEPTH = 8;
constexpr int COLOUR_TYPE_RGB = 2;
constexpr int FILTER_NONE = 0;

// zlib's working memory for deflate with these parameters: the window and its chains (4 x 2^15),
// the hash heads (2^(8+8)) and the pending buffer (5 x 2^(8+6) in newer zlib, 4 x in older), and
// the state. Given by a fixed arena of our own, so that writing a picture takes nothing from the
// heap, whatever is still open then.
constexpr int WINDOW_BITS = 15;
constexpr int MEMORY_LEVEL = 8;
constexpr std::size_t ZLIB_ARENA_BYTES = 320 * 1024;

struct Arena {
    alignas(std::max_align_t) unsigned char bytes[ZLIB_ARENA_BYTES];
    std::size_t used;
};

// One for the pictures written to files and streams, one for those made in memory (by the
// server's thread), so that the two never share one.
Arena file_arena;
Arena memory_arena;

// The files' writer's last zlib failure (png_zlib_failure).
int zlib_failure = 0;

voidpf arena_alloc(voidpf opaque, uInt items, uInt size) {
    Arena& arena = *static_cast<Arena*>(opaque);
    const std::size_t align = alignof(std::max_align_t);
    const std::size_t wanted = (static_cast<std::size_t>(items) * size + align - 1) / align * align;
    if (wanted > ZLIB_ARENA_BYTES - arena.used) return Z_NULL;
    void* block = arena.bytes + arena.used;
    arena.used += wanted;
    return block;
}

// Everything is given back at once, when the picture is done.
void arena_free(voidpf, voidpf) {}

// Where the bytes go: a file, or memory of a fixed size; and zlib's result should it fail.
struct PngOut {
    std::FILE* file;
    unsigned char* memory;
    int capacity;
    int used;
    Arena* arena;
    int zlib_failure;
};

bool put(PngOut& out, const void* data, std::size_t length) {
    if (out.file != nullptr) return std::fwrite(data, length, 1, out.file) == 1;
    if (length > static_cast<std::size_t>(out.capacity - out.used)) return false;
    std::memcpy(out.memory + out.used, data, length);
    out.used += static_cast<int>(length);
    return true;
}

void put_be32(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// One chunk: its length, its type, its data and the CRC of type and data.
bool write_chunk(PngOut& file, const char (&type)[5], const unsigned char* data,
                 std::uint32_t length) {
    unsigned char head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, head + 4, 4);
    if (length > 0) crc = crc32(crc, data, length);
    unsigned char tail[4];
    put_be32(tail, static_cast<std::uint32_t>(crc));
    return put(file, head, sizeof head) && (length == 0 || put(file, data, length)) &&
           put(file, tail, sizeof tail);
}

bool write_header(PngOut& file) {
    unsigned char data[PNG_HEADER_DATA_BYTES];
    put_be32(data + 0, FRAME_WIDTH);
    put_be32(data + 4, FRAME_HEIGHT);
    data[8] = BIT_DEPTH;
    data[9] = COLOUR_TYPE_RGB;
    data[10] = 0;  // deflate
    data[11] = 0;  // adaptive filtering, each row with its own filter type
    data[12] = 0;  // not interlaced
    return put(file, SIGNATURE, sizeof SIGNATURE) && write_chunk(file, "IHDR", data, sizeof data);
}

void fill_row(const FrameBuffer& frame, int row, unsigned char (&bytes)[PNG_ROW_BYTES]) {
    bytes[0] = FILTER_NONE;
    for (int column = 0; column < FRAME_WIDTH; ++column) {
        const Bgr pixel = convert_pixel(frame, row, column);
        unsigned char* at = bytes + 1 + 3 * column;
        at[0] = pixel.red;
        at[1] = pixel.green;
        at[2] = pixel.blue;
    }
}

// Deflates the rows into IDAT chunks, one each time the chunk's buffer is full and the last with
// what is left.
bool write_image_data(PngOut& file, const FrameBuffer& frame) {
    unsigned char chunk[PNG_IDAT_BYTES];
    unsigned char row_bytes[PNG_ROW_BYTES];
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    stream.zalloc = arena_alloc;
    stream.zfree = arena_free;
    stream.opaque = file.arena;
    file.arena->used = 0;
    const int begun = deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, WINDOW_BITS,
                                   MEMORY_LEVEL, Z_DEFAULT_STRATEGY);
    if (begun != Z_OK) {
        file.zlib_failure = begun;
        return false;
    }
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    bool written = true;
    int result = Z_OK;
    for (int row = 0; written && row < FRAME_HEIGHT; ++row) {
        fill_row(frame, row, row_bytes);
        stream.next_in = row_bytes;
        stream.avail_in = sizeof row_bytes;
        const int flush = row == FRAME_HEIGHT - 1 ? Z_FINISH : Z_NO_FLUSH;
        do {
            result = deflate(&stream, flush);
            if (result != Z_OK && result != Z_STREAM_END) {
                file.zlib_failure = result;
                written = false;
            } else if (stream.avail_out == 0) {
                written = write_chunk(file, "IDAT", chunk, sizeof chunk);
                stream.next_out = chunk;
                stream.avail_out = sizeof chunk;
            }
        } while (written && (stream.avail_in > 0 || (flush == Z_FINISH && result != Z_STREAM_END)));
    }
    const std::uint32_t left = static_cast<std::uint32_t>(sizeof chunk - stream.avail_out);
    if (written && left > 0) written = write_chunk(file, "IDAT", chunk, left);
    deflateEnd(&stream);
    return written && result == Z_STREAM_END;
}

bool write_png(PngOut& out, const FrameBuffer& frame) {
    return write_header(out) && write_image_data(out, frame) &&
           write_chunk(out, "IEND", nullptr, 0);
}

}  // namespace

bool write_png_contents(std::FILE* file, const FrameBuffer& frame) {
    PngOut out{file, nullptr, 0, 0, &file_arena, 0};
    const bool written = write_png(out, frame);
    zlib_failure = out.zlib_failure;
    return written;
}

int png_bytes(const FrameBuffer& frame, unsigned char (&into)[PNG_MOST_BYTES]) {
    PngOut out{nullptr, into, PNG_MOST_BYTES, 0, &memory_arena, 0};
    return write_png(out, frame) ? out.used : 0;
}

int png_zlib_failure() { return zlib_failure; }

const char* zlib_failure_words(int zlib_result) { return zError(zlib_result); }

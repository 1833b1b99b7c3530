// Linked with zlib's static library and the linker's --wrap of the C allocator, so that every
// malloc, calloc and realloc from the writer or from zlib is counted here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "picture/png.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);

// volatile: the compiler takes it that malloc changes no variable of ours.
volatile long allocations = 0;

void* __wrap_malloc(std::size_t size) {
    allocations = allocations + 1;
    return __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
    allocations = allocations + 1;
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, std::size_t size) {
    allocations = allocations + 1;
    return __real_realloc(block, size);
}
}

namespace {

TEST(WritePng, TakesNothingFromTheHeapNotEvenThroughZlib) {
    std::mt19937 generator(21);
    FrameBuffer frame;
    for (auto& byte : frame.bytes) byte = static_cast<unsigned char>(generator());
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fputc(0, file), 0);  // the stream's own buffer, before the count
    ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);

    const long before = allocations;
    const bool written = write_png_contents(file, frame) && write_png_contents(file, frame);
    const long during = allocations - before;

    EXPECT_TRUE(written);
    EXPECT_EQ(during, 0);
    EXPECT_GT(std::ftell(file), 2 * (PNG_SIGNATURE_BYTES + 3 * PNG_CHUNK_FRAMING_BYTES));
    std::fclose(file);
    const long mark = allocations;
    void* volatile block = std::malloc(16);  // the count is live
    std::free(block);
    EXPECT_EQ(allocations - mark, 1);
}

}  // namespace

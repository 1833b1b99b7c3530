/*
 * Counts the calls of a replaced global operator new around one whole run_capture, with a scripted
 * port and terminal, and expects none. The frame and both scripts are made ready before the first
 * reading of the counter, and the checks wait until after the second, so that their own
 * allocations are not counted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "run/run_capture.h"
#include "tests/scripted_port.h"
#include "tests/scripted_terminal.h"
#include "tests/test_files.h"

// Every C++ heap allocation in this test program is counted.
namespace {
long allocations = 0;
}

// malloc may return null for a size of zero, which would pass for a failure, so one byte is asked
// for instead.
void* operator new(std::size_t size) {
    ++allocations;
    if (void* block = std::malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

TEST(RunCapture, AllocatesNothingFromTheHeapEvenWithItsStatusLine) {
    InTemporaryDirectory here;
    scripted_terminal::reset(true);
    const std::vector<unsigned char> frame = random_frame_bytes(3);
    scripted_port::load(clean_stream(frame.data()));

    const char* const arguments[] = {"capture", nullptr};
    const long before = allocations;
    const int status = run_capture(1, arguments);
    const long during = allocations - before;

    EXPECT_EQ(status, 0);
    EXPECT_EQ(during, 0);
    EXPECT_GT(scripted_terminal::writes(), 50);
    const long mark = allocations;
    delete new int(1);  // the count is live
    EXPECT_EQ(allocations - mark, 1);
    EXPECT_EQ(read_file("output.bmp").size(), 20790u);
}

}  // namespace

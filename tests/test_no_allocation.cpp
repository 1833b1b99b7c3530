#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "run/run_capture.h"
#include "serve/serve.h"
#include "tests/loopback_port.h"
#include "tests/scripted_port.h"
#include "tests/scripted_terminal.h"
#include "tests/test_files.h"

// Every C++ heap allocation in this test program is counted, and apart those of the thread that
// runs the tests (not the server's).
namespace {
long allocations = 0;
std::atomic<long> run_thread_allocations{0};
pthread_t run_thread;
bool run_thread_known = false;
}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (run_thread_known && pthread_equal(pthread_self(), run_thread)) ++run_thread_allocations;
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

// The run's side of --serve takes nothing from the heap: the start, the state and each picture
// handed over. (The server's own thread does, in its room; its stop is the run's end's.)
TEST(RunCapture, AllocatesNothingFromTheHeapWhileServing) {
    InTemporaryDirectory here;
    scripted_terminal::reset(false);
    std::vector<int> bits;
    for (unsigned seed : {5u, 6u}) {
        const std::vector<unsigned char> frame = random_frame_bytes(seed);
        const std::vector<int> clean = clean_stream(frame.data());
        bits.insert(bits.end(), clean.begin(), clean.end());
    }
    scripted_port::load(bits);
    const std::string port = std::to_string(free_loopback_port());

    const char* const arguments[] = {"capture", "--serve", port.c_str(), "--frames",
                                     "2",       "-o",      "s#.bmp",     nullptr};
    run_thread = pthread_self();
    run_thread_known = true;
    const long before = run_thread_allocations;
    const int status = run_capture(7, arguments);
    const long during = run_thread_allocations - before;
    run_thread_known = false;
    serve_stop();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(during, 0);
    EXPECT_EQ(read_file("s2.bmp").size(), 20790u);
}

}  // namespace

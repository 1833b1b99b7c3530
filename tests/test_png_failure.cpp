#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <vector>

#include "run/run_capture.h"
#include "tests/captured_run.h"
#include "tests/scripted_port.h"
#include "tests/test_files.h"
#include "texts/messages.h"

namespace {

// deflate fails with this result while it is not Z_OK, errno left as a failed call before it
// would leave it.
int deflate_fails_with = Z_OK;

}  // namespace

extern "C" int deflate(z_streamp stream, int flush) {
    using Real = int (*)(z_streamp, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "deflate"));
    if (deflate_fails_with != Z_OK) {
        errno = ENOTTY;
        return deflate_fails_with;
    }
    return real(stream, flush);
}

namespace {

// zlib's failure is said in zlib's words (zlib's manual gives them), not errno's; the old
// picture stays, nothing else is left.
TEST(PngFailure, IsSaidInZlibsWords) {
    const struct {
        int result;
        std::vector<const char*> arguments;
        const char* file;
        const char* said;
    } cases[] = {
        {Z_MEM_ERROR,
         {"--format", "png"},
         "output.png",
         "capture: cannot write output.png: the PNG compression (zlib) failed: insufficient "
         "memory\n"},
        {Z_STREAM_ERROR,
         {"-o", "-", "--format", "png"},
         nullptr,
         "capture: cannot write standard output: the PNG compression (zlib) failed: stream "
         "error\n"},
        {Z_BUF_ERROR,
         {"-o", "a.png"},
         "a.png",
         "capture: cannot write a.png: the PNG compression (zlib) failed: buffer error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        InTemporaryDirectory here;
        if (c.file != nullptr) write_file(c.file, {7});
        const std::vector<unsigned char> frame = random_frame_bytes(5);
        scripted_port::load(clean_stream(frame.data()));
        deflate_fails_with = c.result;
        const Outcome outcome = captured_run(c.arguments, "en", 1);
        deflate_fails_with = Z_OK;
        EXPECT_EQ(outcome.status, EXIT_FAILED);
        // For -o -, the result line goes to standard error too, before the reason.
        const std::string result = c.file == nullptr ? std::string("-") + WRITE_FAILED_END : "";
        EXPECT_EQ(outcome.on_error, result + c.said);
        if (c.file != nullptr) {
            EXPECT_EQ(directory_listing(), std::vector<std::string>{c.file});
            EXPECT_EQ(read_file(c.file), std::vector<unsigned char>{7});
        }
    }
}

}  // namespace

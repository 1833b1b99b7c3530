// The program's own work, without the port: the protocol per bit, the conversion per frame, and
// the picture stage (conversion and file) per picture.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "bench/free_port.h"
#include "link/frame_capture.h"
#include "picture/bitmap.h"
#include "picture/colour.h"
#include "picture/png.h"
#include "terminal/preview_screen.h"

namespace {

// The fixed seed gives the same bytes on every call, so all the benchmarks work on one picture and
// their runs can be compared.
FrameBuffer random_frame() {
    std::mt19937 generator(1);
    FrameBuffer frame;
    for (auto& byte : frame.bytes) byte = static_cast<unsigned char>(generator());
    return frame;
}

int progress_reports = 0;

// DoNotOptimize keeps the count from being optimised away, so a report costs at least a real call
// and an increment.
void count_progress(int) { benchmark::DoNotOptimize(++progress_reports); }

// The bits are loaded once, outside the timed loop: read_bit wraps to the first bit after the
// last, so a capture that takes exactly one pass leaves the next one at the start.
void time_capture_frame(benchmark::State& state, ProgressReport progress) {
    const FrameBuffer source = random_frame();
    load_free_port(source);
    FrameBuffer frame;
    for (auto _ : state) {
        capture_frame(frame, progress);
        benchmark::DoNotOptimize(frame.bytes);
    }
    // Compared after the loop so that the check is not timed; it sees only the last iteration's
    // frame.
    if (std::memcmp(frame.bytes, source.bytes, FRAME_BYTES) != 0) {
        state.SkipWithError("the frame came out wrong");
    }
    // One iteration counts 100 + 65 + 16 + 8 * 13824 = 110773 bits, so the items per second
    // reported are bits per second.
    state.SetItemsProcessed(state.iterations() * free_port_bits());  // items are bits
}

void capture_frame_per_bit(benchmark::State& state) { time_capture_frame(state, nullptr); }
BENCHMARK(capture_frame_per_bit)->Unit(benchmark::kMicrosecond);

// As a terminal's status line has it: a report every PROGRESS_STEP_BYTES.
void capture_frame_per_bit_with_progress(benchmark::State& state) {
    time_capture_frame(state, count_progress);
}
BENCHMARK(capture_frame_per_bit_with_progress)->Unit(benchmark::kMicrosecond);

void convert_pixel_frame(benchmark::State& state) {
    const FrameBuffer frame = random_frame();
    for (auto _ : state) {
        // One iteration is a whole picture, 72 * 96 = 6912 conversions.
        for (int row = 0; row < FRAME_HEIGHT; ++row) {
            for (int column = 0; column < FRAME_WIDTH; ++column) {
                benchmark::DoNotOptimize(convert_pixel(frame, row, column));
            }
        }
    }
}
BENCHMARK(convert_pixel_frame)->Unit(benchmark::kMicrosecond);

void write_bitmap_picture(benchmark::State& state) {
    // A writable array, since mkdtemp puts the name it made over the X's; rmdir needs that name at
    // the end.
    char directory[] = "/tmp/capture-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const FrameBuffer frame = random_frame();
    for (auto _ : state) {
        if (!write_bitmap(frame, OUTPUT_FILE_NAME)) {
            state.SkipWithError("write_bitmap failed");
            // SkipWithError only marks the run as failed; the loop has to be left here.
            break;
        }
    }
    unlink(OUTPUT_FILE_NAME);
    // rmdir takes only an empty directory, so the picture is unlinked first, while its directory
    // is still the current one.
    if (chdir("/") == 0) rmdir(directory);
}
BENCHMARK(write_bitmap_picture)->Unit(benchmark::kMicrosecond);

// The PNG's contents alone, into a file that is rewound each time.
void write_png_picture(benchmark::State& state) {
    std::FILE* file = std::tmpfile();
    const FrameBuffer frame = random_frame();
    for (auto _ : state) {
        std::rewind(file);
        if (file == nullptr || !write_png_contents(file, frame)) {
            state.SkipWithError("write_png_contents failed");
            break;
        }
    }
    // Closing a tmpfile also deletes it.
    if (file != nullptr) std::fclose(file);
}
BENCHMARK(write_png_picture)->Unit(benchmark::kMicrosecond);

// One preview screen; it must take far less than a frame takes to arrive.
void render_preview_screen(benchmark::State& state) {
    static char screen[PREVIEW_SCREEN_BYTES];
    const FrameBuffer frame = random_frame();
    const PreviewColours colours =
        state.range(0) != 0 ? PreviewColours::TRUE_COLOUR : PreviewColours::PALETTE_256;
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_preview(frame, colours, 1, screen));
    }
}
// Two runs: 1 renders in true colour, 0 in the 256-colour palette.
BENCHMARK(render_preview_screen)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

#include "run/run_capture.h"

#include <cstdio>
#include <cstdlib>

#include "common/frame.h"
#include "link/frame_capture.h"
#include "link/port.h"
#include "link/port_name.h"
#include "picture/bitmap.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/status_line.h"
#include "run/usage.h"
#include "run/user_text.h"

namespace {

#ifdef _WIN32
constexpr bool SLASH_HELP = true;
#else
constexpr bool SLASH_HELP = false;
#endif

// "<picture>の書き込みに失敗しました": the name as the user gave it, in the bytes given.
void print_write_failure(const char* picture) {
    for (const char* c = picture; *c != '\0'; ++c) {
        std::putchar(shown_byte(*c));
    }
    std::printf("%s", WRITE_FAILED_END);
}

int capture_picture(const char* port, const char* picture) {
    if (!open_port(port)) {
        std::printf("%s", OPEN_FAILED_MESSAGE);
        return EXIT_FAILED;
    }
    FrameBuffer frame;
    const ProgressReport progress = status_line_begin(port_label(port));
    const bool captured = capture_frame(frame, progress);
    // Gone before any message, so that standard output's lines stand as they always have.
    status_line_end();
    if (!captured) {
        std::printf("%s", PORT_LOST_MESSAGE);
        close_port();
        return EXIT_FAILED;
    }
    const bool written = write_bitmap(frame, picture);
    if (!written) {
        print_write_failure(picture);
    }
    close_port();
    return written ? EXIT_CAPTURED : EXIT_FAILED;
}

}  // namespace

int run_capture(int argc, const char* const* argv) {
    const Options options = parse_options(argc, argv, SLASH_HELP);
    switch (options.action) {
        case Action::SHOW_HELP:
            print_help();
            return EXIT_ANSWERED;
        case Action::SHOW_VERSION:
            print_version();
            return EXIT_ANSWERED;
        case Action::REFUSE:
            print_refusal(options);
            return EXIT_REFUSED;
        case Action::CAPTURE:
            break;
    }
    // The option wins over the setting.
    const char* port = options.port != nullptr ? options.port : std::getenv(PORT_SETTING);
    return capture_picture(port, options.picture != nullptr ? options.picture : OUTPUT_FILE_NAME);
}

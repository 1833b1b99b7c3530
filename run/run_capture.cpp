#include "run/run_capture.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/frame.h"
#include "link/frame_capture.h"
#include "link/port.h"
#include "link/port_name.h"
#include "picture/bitmap.h"
#include "run/failure_lines.h"
#include "run/language.h"
#include "run/message.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/port_listing.h"
#include "run/status_line.h"
#include "run/terminal.h"
#include "run/usage.h"
#include "run/user_text.h"
#include "run/way_text.h"

namespace {

#ifdef _WIN32
constexpr bool SLASH_HELP = true;
#else
constexpr bool SLASH_HELP = false;
#endif

// "<picture>の書き込みに失敗しました": the name as the user gave it, in the bytes given; on
// standard error for -o -, whose standard output has the picture.
void print_write_failure(const char* picture, std::FILE* results) {
    char shown[TEMPORARY_NAME_BYTES];
    const int length = console_shown(picture, static_cast<int>(std::strlen(picture)), shown,
                                     static_cast<int>(sizeof shown) - 1);
    shown[length] = '\0';
    std::fprintf(results, "%s%s", shown, WRITE_FAILED_END);
}

// Windows' CDC-ACM class driver, as SetupAPI names its service, in whatever case.
bool is_class_driver(const char* driver) {
    const char* name = "usbser";
    for (; *name != '\0'; ++name, ++driver) {
        if (std::tolower(static_cast<unsigned char>(*driver)) != *name) return false;
    }
    return *driver == '\0';
}

// Once, before the status line: a way slower than the adapter allows, or a driver's copy, is
// never taken without a word.
void print_way_warning(const char* port, const PortDescription& description, const char* way,
                       const Texts& texts) {
    Message line{};
    append(line, LINE_START);
    append_name(line, port);
    if (description.way == PortWay::DRIVER_REPORTS) {
        append(line, " (");
        append_name(line, way);
        append(line, ")");
        append(line, texts.driver_reports_warning);
        if (is_class_driver(description.driver)) append(line, texts.driver_reports_class_driver);
        append(line, description.fall_back == PortFallBack::NO_USB_ACCESS
                         ? texts.driver_reports_live_path
                     : description.fall_back == PortFallBack::TURNED_OFF
                         ? texts.driver_reports_turned_off
                         : texts.driver_reports_no_live_path);
    } else if (description.fall_back == PortFallBack::NO_USB_ACCESS) {
        append(line, texts.fall_back_no_usb_access);
    } else if (description.fall_back == PortFallBack::TURNED_OFF) {
        append(line, texts.fall_back_turned_off);
    } else if (description.fall_back == PortFallBack::REFUSED) {
        append(line, texts.fall_back_refused);
    } else {
        return;
    }
    print_line(line);
}

void print_timed_out(const char* port, int seconds, const Texts& texts) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", seconds);
    Message line{};
    append(line, LINE_START);
    append(line, texts.timed_out_before);
    append_name(line, port);
    append(line, texts.timed_out_between);
    append(line, number);
    append(line, texts.timed_out_after);
    print_line(line);
}

long long hunt_deadline_ms = 0;
bool hunt_gave_up = false;

bool before_deadline() {
    hunt_gave_up = terminal_clock_ms() >= hunt_deadline_ms;
    return !hunt_gave_up;
}

// "-o -": the picture goes to standard output, and the result lines to standard error.
bool to_standard_output(const char* picture) { return std::strcmp(picture, "-") == 0; }

int capture_picture(const char* port, const char* picture, int timeout_seconds,
                    const Texts& texts) {
    const char* label = port_label(port);
    const bool piped = to_standard_output(picture);
    std::FILE* results = piped ? stderr : stdout;
    // Before the port: a picture that cannot be written costs no clock pulse.
    PictureFile file{};
    if (piped) {
        output_for_bytes();
    } else if (!begin_picture(picture, file)) {
        print_write_failure(picture, results);
        print_picture_failure(picture, file.failure, texts);
        return EXIT_FAILED;
    }
    if (!open_port(port)) {
        if (!piped) abandon_picture(file);
        std::fprintf(results, "%s", OPEN_FAILED_MESSAGE);
        print_open_failure(label, port_open_failure(), texts);
        return EXIT_FAILED;
    }
    const PortDescription description = port_description();
    char way[WAY_TEXT_BYTES];
    way_text(description, texts, way);
    print_way_warning(label, description, way, texts);
    hunt_gave_up = false;
    hunt_deadline_ms = terminal_clock_ms() + timeout_seconds * 1000LL;
    FrameBuffer frame;
    const ProgressReport progress = status_line_begin(label, way, texts);
    const bool captured =
        capture_frame(frame, progress, timeout_seconds > 0 ? before_deadline : nullptr);
    // Gone before any message, so that standard output's lines stand as they always have.
    status_line_end();
    if (!captured) {
        const PortLostReason lost = port_lost_reason();
        if (!piped) abandon_picture(file);
        close_port();
        if (hunt_gave_up) {
            print_timed_out(label, timeout_seconds, texts);
            return EXIT_TIMED_OUT;
        }
        std::fprintf(results, "%s", PORT_LOST_MESSAGE);
        print_port_lost(label, lost, texts);
        return EXIT_FAILED;
    }
    const bool written =
        piped ? send_picture(stdout, frame, file.failure) : finish_picture(file, frame, picture);
    close_port();
    // A reader that has gone wants no more: the pipeline ends quietly, as its other tools do.
    if (!written && piped && is_broken_pipe(file.failure.system_error)) end_by_broken_pipe();
    if (!written) {
        print_write_failure(picture, results);
        print_picture_failure(piped ? nullptr : picture, file.failure, texts);
    }
    if (!port_given_back()) print_not_given_back(label, texts);
    return written ? EXIT_CAPTURED : EXIT_FAILED;
}

}  // namespace

int run_capture(int argc, const char* const* argv) {
    const Texts& texts = texts_for(user_language());
    const Options options = parse_options(argc, argv, SLASH_HELP);
    switch (options.action) {
        case Action::SHOW_HELP:
            return print_help(texts) ? EXIT_ANSWERED : EXIT_FAILED;
        case Action::SHOW_VERSION:
            return print_version(texts) ? EXIT_ANSWERED : EXIT_FAILED;
        case Action::LIST_PORTS:
            print_port_list(texts);
            return EXIT_ANSWERED;
        case Action::REFUSE:
            print_refusal(options, texts);
            return EXIT_REFUSED;
        case Action::CAPTURE:
            break;
    }
    const char* picture = options.picture != nullptr ? options.picture : OUTPUT_FILE_NAME;
    // A picture's bytes would drive a terminal; a closed standard output is now some other file.
    if (to_standard_output(picture) && (standard_output_was_closed() || output_is_terminal())) {
        Options refused = options;
        refused.fault = standard_output_was_closed() ? ArgumentFault::OUTPUT_WAS_CLOSED
                                                     : ArgumentFault::OUTPUT_IS_TERMINAL;
        print_refusal(refused, texts);
        return EXIT_REFUSED;
    }
    // The option wins over the setting.
    const char* port = options.port != nullptr ? options.port : std::getenv(PORT_SETTING);
    return capture_picture(port, picture, options.timeout_seconds, texts);
}

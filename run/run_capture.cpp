#include "run/run_capture.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/frame.h"
#include "common/run_end.h"
#include "link/frame_capture.h"
#include "link/port.h"
#include "link/port_name.h"
#include "picture/bitmap.h"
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

constexpr const char* LINE_START = "capture: ";
// A port's or file's name in a line on standard error; a longer one shows its start and "...".
constexpr int MOST_NAME_BYTES = 200;

// The user's own text, or the system's: cut short and with its control characters shown safely.
void append_name(Message& line, const char* text) {
    append_shown(line, text, static_cast<int>(std::strlen(text)), MOST_NAME_BYTES);
}

// Standard output's lines come first, whole, where both go to one place.
void print_line(Message& line) {
    std::fflush(stdout);
    print_to_error(line.text);
}

// "<picture>の書き込みに失敗しました": the name as the user gave it, in the bytes given.
void print_write_failure(const char* picture) {
    char shown[TEMPORARY_NAME_BYTES];
    const int length = console_shown(picture, static_cast<int>(std::strlen(picture)), shown,
                                     static_cast<int>(sizeof shown) - 1);
    shown[length] = '\0';
    std::printf("%s%s", shown, WRITE_FAILED_END);
}

void print_open_failure(const char* port, const Texts& texts) {
    const PortOpenFailure failure = port_open_failure();
    Message line{};
    append(line, LINE_START);
    append(line, texts.open_failed_before);
    append_name(line, port);
    append(line, texts.open_failed_after);
    switch (failure.fault) {
        case PortOpenFault::HELD:
            append(line, texts.reason_held);
            break;
        case PortOpenFault::NOT_A_PORT:
            append(line, texts.reason_not_a_port);
            break;
        case PortOpenFault::NAME_REFUSED:
            // Windows names the COM ports it takes; Linux refuses only a name too long for a path.
            if (failure.system_error == 0) {
                append(line, texts.reason_name_refused);
                break;
            }
            append_name(line, system_error_text(failure.system_error));
            break;
        case PortOpenFault::NONE:
        case PortOpenFault::NO_SUCH_PORT:
        case PortOpenFault::NO_PERMISSION:
        case PortOpenFault::OTHER:
            append_name(line, system_error_text(failure.system_error));
            break;
    }
    if (failure.fault == PortOpenFault::NO_PERMISSION) append(line, texts.hint_permission);
    if (failure.fault == PortOpenFault::NO_SUCH_PORT) append(line, texts.hint_no_such_port);
    append(line, texts.line_end);
    print_line(line);
}

// Windows' CDC-ACM class driver, as SetupAPI names its service, in whatever case.
bool is_class_driver(const char* driver) {
    const char* name = "usbser";
    for (; *name != '\0'; ++name, ++driver) {
        if (std::tolower(static_cast<unsigned char>(*driver)) != *name) return false;
    }
    return *driver == '\0';
}

// What would have kept a capture off the driver's copy.
const char* driver_reports_fix(PortFallBack fall_back, const Texts& texts) {
    switch (fall_back) {
        case PortFallBack::NO_USB_ACCESS:
            return texts.driver_reports_live_path;
        case PortFallBack::TURNED_OFF:
            return texts.driver_reports_turned_off;
        case PortFallBack::REFUSED:
            return texts.driver_reports_refused;
        case PortFallBack::NONE:
            break;
    }
    return texts.driver_reports_no_live_path;
}

// Before the status line, and again when the way changes: a way slower than the adapter allows,
// or a driver's copy, is never taken without a word.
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
        append(line, driver_reports_fix(description.fall_back, texts));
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

// The way the capture last named, so that a change of way after the start is said when it comes.
struct NamedWay {
    const char* port;
    PortDescription description;
    const Texts* texts;
};
NamedWay named_way{"", PortDescription{}, &ENGLISH_TEXTS};

bool same_way(const PortDescription& a, const PortDescription& b) {
    return a.way == b.way && a.fall_back == b.fall_back && std::strcmp(a.chip, b.chip) == 0 &&
           std::strcmp(a.driver, b.driver) == 0;
}

// A fast path that gave its adapter back goes on another way: its warning, as the start would
// have printed it, and the status line names it from now on.
void after_restart() {
    const PortDescription now = port_description();
    if (same_way(now, named_way.description)) return;
    named_way.description = now;
    char way[WAY_TEXT_BYTES];
    way_text(now, *named_way.texts, way);
    status_line_end();
    print_way_warning(named_way.port, now, way, *named_way.texts);
    status_line_way(way);
}

// The picture is saved, but the system did not say its directory's new entry is on the disk.
void print_directory_unsynced(const char* picture, const Texts& texts) {
    Message line{};
    append(line, LINE_START);
    append(line, texts.directory_unsynced_before);
    append_name(line, picture);
    append(line, texts.directory_unsynced_after);
    print_line(line);
}

long long hunt_deadline_ms = 0;
bool hunt_gave_up = false;

bool before_deadline() {
    hunt_gave_up = terminal_clock_ms() >= hunt_deadline_ms;
    return !hunt_gave_up;
}

int capture_picture(const char* port, const char* picture, int timeout_seconds,
                    const Texts& texts) {
    const char* label = port_label(port);
    // Before the port: a picture that cannot be written costs no clock pulse.
    PictureFile file;
    if (!begin_picture(picture, file)) {
        print_write_failure(picture);
        return EXIT_FAILED;
    }
    if (!open_port(port)) {
        abandon_picture(file);
        // A signal while a way was set up: the signal's own status ends the run.
        if (run_end_signal() != 0) return EXIT_FAILED;
        std::printf("%s", OPEN_FAILED_MESSAGE);
        print_open_failure(label, texts);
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
    named_way = NamedWay{label, description, &texts};
    const bool captured = capture_frame(
        frame, progress, timeout_seconds > 0 ? before_deadline : nullptr, after_restart);
    // Gone before any message, so that standard output's lines stand as they always have.
    status_line_end();
    if (!captured) {
        abandon_picture(file);
        close_port();
        // The signal's own status ends the run: nothing to say.
        if (run_end_signal() != 0) return EXIT_FAILED;
        if (hunt_gave_up) {
            print_timed_out(label, timeout_seconds, texts);
            return EXIT_TIMED_OUT;
        }
        std::printf("%s", PORT_LOST_MESSAGE);
        return EXIT_FAILED;
    }
    const bool written = finish_picture(file, frame, picture);
    // A signal before the rename leaves the old picture; the signal's own status says so.
    if (!written && run_end_signal() == 0) {
        print_write_failure(picture);
    }
    if (file.directory_unsynced) print_directory_unsynced(picture, texts);
    close_port();
    return written ? EXIT_CAPTURED : EXIT_FAILED;
}

}  // namespace

int run_capture(int argc, const char* const* argv) {
    const Texts& texts = texts_for(user_language());
    const Options options = parse_options(argc, argv, SLASH_HELP);
    switch (options.action) {
        case Action::SHOW_HELP:
            print_help(texts);
            return EXIT_ANSWERED;
        case Action::SHOW_VERSION:
            print_version();
            return EXIT_ANSWERED;
        case Action::LIST_PORTS:
            print_port_list(texts);
            return EXIT_ANSWERED;
        case Action::REFUSE:
            print_refusal(options, texts);
            return EXIT_REFUSED;
        case Action::CAPTURE:
            break;
    }
    // The option wins over the setting.
    const char* port = options.port != nullptr ? options.port : std::getenv(PORT_SETTING);
    return capture_picture(port, options.picture != nullptr ? options.picture : OUTPUT_FILE_NAME,
                           options.timeout_seconds, texts);
}

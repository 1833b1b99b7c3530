#include "run/run_capture.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/frame.h"
#include "common/run_end.h"
#include "link/frame_capture.h"
#include "link/port.h"
#include "link/port_name.h"
#include "picture/bitmap.h"
#include "picture/picture_name.h"
#include "picture/run_names.h"
#include "run/failure_lines.h"
#include "run/options.h"
#include "run/port_listing.h"
#include "run/saved_line.h"
#include "run/series_clock.h"
#include "run/served_run.h"
#include "run/usage.h"
#include "terminal/preview_refusal.h"
#include "terminal/preview_session.h"
#include "terminal/preview_terminal.h"
#include "terminal/status_line.h"
#include "terminal/terminal.h"
#include "texts/language.h"
#include "texts/message.h"
#include "texts/messages.h"
#include "texts/user_text.h"
#include "texts/way_text.h"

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
    served_run_warning(line.text + std::strlen(LINE_START), texts);
    print_line(line);
}

void print_timed_out(const char* port, int seconds, bool saved_before, const Texts& texts) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", seconds);
    Message line{};
    append(line, LINE_START);
    append(line, texts.timed_out_before);
    append_name(line, port);
    append(line, texts.timed_out_between);
    append(line, number);
    append(line, saved_before ? texts.timed_out_after_saved : texts.timed_out_after);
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

// Asked before each bit of a picture's hunt: the place for whatever must be watched meanwhile.
bool hunt_watch() {
    status_line_tick();
    if (hunt_deadline_ms == 0) return true;
    hunt_gave_up = terminal_clock_ms() >= hunt_deadline_ms;
    return !hunt_gave_up;
}

// "-o -": the picture goes to standard output, and the result lines to standard error.
bool to_standard_output(const char* picture) { return std::strcmp(picture, "-") == 0; }

// What a run is asked for: one picture, or a series of them.
struct Series {
    const char* picture;  // the name as given (a pattern in a series), or "-"
    bool piped;           // -o -
    long count;           // the pictures to take; 0: until stopped
    long long every_ms;   // 0: each picture as soon as the device sends it
    PictureFormat format;
    int timeout_seconds;          // each picture's hunt; 0: no end
    const char* serve = nullptr;  // --serve's address; null when not serving
};

// One picture of the series, from its hunt to its save.
struct SeriesPicture {
    long number;                      // from 1
    bool last;                        // the run's last: its rename is the point of no return
    char name[TEMPORARY_NAME_BYTES];  // its name, expanded as its hunt began
    PictureFile file;                 // begun before the port for the first, else at its save
};

std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

// The picture's name: the pattern's fields from the local time now. False when it is too long
// once expanded: a write failure like any other, said under the name as given.
bool name_picture(SeriesPicture& picture) {
    if (run_picture_name(picture.number, local_now(), picture.name)) return true;
    picture.file.failure = PictureFailure{Standing::NOTHING, name_too_long_error()};
    return false;
}

void print_name_too_long(const Series& series, const SeriesPicture& picture, std::FILE* results,
                         const Texts& texts) {
    print_write_failure(series.picture, results);
    print_picture_failure(series.picture, picture.file.failure, texts);
}

// A series saves each frame: to standard output, or under its picture's name, through a
// temporary file beside it. False when the run must end: the picture's failure is then in
// `picture.file.failure`.
bool save_frame(const Series& series, const FrameBuffer& frame, SeriesPicture& picture) {
    if (series.piped) return send_picture(stdout, frame, series.format, picture.file.failure);
    if (picture.file.file == nullptr) {
        picture.file.format = series.format;
        if (!begin_picture(picture.name, picture.file)) return false;
    }
    picture.file.last = picture.last;
    return finish_picture(picture.file, frame, picture.name);
}

// Until the next picture's time, RTS held low (no pulse is asked for); false when a signal cut
// the wait short.
bool wait_for(long long start_ms) {
    for (;;) {
        if (run_end_signal() != 0) return false;
        const long long left = start_ms - terminal_clock_ms();
        if (left <= 0) return true;
        status_line_next(left);
        // Short naps: the line's seconds move, and a console's Ctrl+C is seen soon.
        terminal_sleep_ms(left < 100 ? static_cast<int>(left) : 100);
    }
}

// What the run saved, for its last line.
SavedPictures saved_pictures;

int take_series(const char* port, const Series& series, const Texts& texts) {
    const char* label = port_label(port);
    std::FILE* results = series.piped ? stderr : stdout;
    static SeriesPicture picture;
    picture = SeriesPicture{};
    picture.number = 1;
    picture.last = series.count == 1;
    // Before any file or port: an address that cannot be had costs neither.
    if (series.serve != nullptr && !served_run_start(series.serve, texts)) return EXIT_FAILED;
    // Served with no -o: nothing is written.
    const bool saving = series.picture != nullptr;
    // Before the port: a picture that cannot be written costs no clock pulse.
    if (series.piped) {
        output_for_bytes();
    } else if (saving) {
        begin_run_names(series.picture);
        if (!name_picture(picture)) {
            print_name_too_long(series, picture, results, texts);
            return EXIT_FAILED;
        }
        picture.file.format = series.format;
        if (!begin_picture(picture.name, picture.file)) {
            print_write_failure(picture.name, results);
            print_picture_failure(picture.name, picture.file.failure, texts);
            return EXIT_FAILED;
        }
    }
    if (!open_port(port)) {
        if (picture.file.file != nullptr) abandon_picture(picture.file);
        // A signal while a way was set up: the signal's own status ends the run.
        if (run_end_signal() != 0) return EXIT_FAILED;
        std::fprintf(results, "%s", OPEN_FAILED_MESSAGE);
        print_open_failure(label, port_open_failure(), texts);
        return EXIT_FAILED;
    }
    const PortDescription description = port_description();
    char way[WAY_TEXT_BYTES];
    way_text(description, texts, way);
    print_way_warning(label, description, way, texts);
    named_way = NamedWay{label, description, &texts};
    if (series.serve != nullptr) {
        char english_way[WAY_TEXT_BYTES];
        way_text(description, ENGLISH_TEXTS, english_way);
        served_run_state(label, english_way, series.count, series.every_ms);
    }
    SeriesClock clock{terminal_clock_ms(), series.every_ms, 0};
    FrameBuffer frame;
    bool saved = true;
    for (;;) {
        if (!series.piped && saving && !name_picture(picture)) {
            if (picture.file.file != nullptr) abandon_picture(picture.file);
            close_port();
            print_name_too_long(series, picture, results, texts);
            if (!port_given_back()) print_not_given_back(label, texts);
            return EXIT_FAILED;
        }
        // The lines name the picture only in a series.
        status_line_picture(series.count == 1 ? 0 : picture.number, series.count);
        hunt_gave_up = false;
        hunt_deadline_ms =
            series.timeout_seconds > 0 ? terminal_clock_ms() + series.timeout_seconds * 1000LL : 0;
        way_text(named_way.description, texts, way);
        const ProgressReport progress = status_line_begin(label, way, texts);
        const bool captured = capture_frame(frame, progress, hunt_watch, after_restart);
        // Gone before any message, so that standard output's lines stand as they always have.
        status_line_end();
        if (!captured) {
            const PortLostReason lost = port_lost_reason();
            if (picture.file.file != nullptr) abandon_picture(picture.file);
            close_port();
            // The signal's own status ends the run: nothing to say.
            if (run_end_signal() != 0) return EXIT_FAILED;
            if (hunt_gave_up) {
                print_timed_out(label, series.timeout_seconds, picture.number > 1, texts);
                return EXIT_TIMED_OUT;
            }
            std::fprintf(results, "%s", PORT_LOST_MESSAGE);
            print_port_lost(label, lost, texts);
            return EXIT_FAILED;
        }
        if (series.serve != nullptr) served_run_picture(frame, picture.number);
        // The next picture's pulses go on while this one is written.
        if (!picture.last) port_between_frames();
        saved = !saving || save_frame(series, frame, picture);
        if (saved && saving && !series.piped) {
            note_saved(saved_pictures, picture.name);
            run_name_saved(picture.name);
        }
        if (!saved || picture.last || run_end_signal() != 0) break;
        if (picture.file.directory_unsynced) print_directory_unsynced(picture.name, texts);
        ++picture.number;
        picture.last = picture.number == series.count;
        status_line_picture(picture.number, series.count);
        const bool waited =
            series.every_ms == 0 || wait_for(series_next_start(clock, terminal_clock_ms()));
        status_line_end();
        if (!waited) break;
    }
    close_port();
    // A reader that has gone wants no more: the pipeline ends quietly, as its other tools do.
    if (!saved && series.piped && is_broken_pipe(picture.file.failure.system_error)) {
        end_by_broken_pipe();
    }
    // A signal before the rename leaves the old picture; the signal's own status says so.
    if (!saved && run_end_signal() != 0) return EXIT_FAILED;
    if (!saved) {
        print_write_failure(series.piped ? series.picture : picture.name, results);
        print_picture_failure(series.piped ? nullptr : picture.name, picture.file.failure, texts);
    }
    if (saved && picture.file.directory_unsynced) print_directory_unsynced(picture.name, texts);
    if (!port_given_back()) print_not_given_back(label, texts);
    return saved ? EXIT_CAPTURED : EXIT_FAILED;
}

// A series says where its pictures went as it ends, however it ends; a single picture does not.
int capture_series(const char* port, const Series& series, const Texts& texts) {
    saved_pictures = SavedPictures{};
    const int status = take_series(port, series, texts);
    if (series.count != 1) print_saved(saved_pictures, texts);
    return status;
}

// The preview's saves: each name from the pattern, numbered by the saves, with the time at
// which the shown picture's hunt began; the failure kept for the lines after the screen is back.
struct PreviewSaves {
    const char* pattern;
    PictureFormat format;
    long count;
    std::tm began;       // the hunt of the picture on the screen
    std::tm hunt_began;  // the hunt under way
    char failed_name[TEMPORARY_NAME_BYTES];
    PictureFailure failure;
};
PreviewSaves preview_saves{};

// Through the same safe write as any picture; the run goes on after it, so a later signal still
// ends it with its own status.
bool save_preview_picture(const FrameBuffer& frame) {
    PreviewSaves& saves = preview_saves;
    char name[TEMPORARY_NAME_BYTES];
    if (!run_picture_name(saves.count + 1, saves.began, name)) {
        std::snprintf(saves.failed_name, sizeof saves.failed_name, "%s", saves.pattern);
        saves.failure = PictureFailure{Standing::NOTHING, name_too_long_error()};
        return false;
    }
    PictureFile file{};
    file.format = saves.format;
    // The run goes on after it: a later signal still ends it with its own status.
    file.last = false;
    const bool saved = begin_picture(name, file) && finish_picture(file, frame, name);
    if (!saved) {
        std::snprintf(saves.failed_name, sizeof saves.failed_name, "%s", name);
        saves.failure = file.failure;
        return false;
    }
    run_name_saved(name);
    ++saves.count;
    note_saved(saved_pictures, name);
    return true;
}

// The way changed after the start: named on the preview's line.
char preview_way_name[WAY_TEXT_BYTES];
void after_preview_restart() {
    way_text(port_description(), *named_way.texts, preview_way_name);
    preview_way(preview_way_name);
}

bool preview_hunt_watch() { return preview_keep_hunting() && hunt_watch(); }

// Until the next picture's time, RTS held low, the keys still seen; false when the run is to end.
bool preview_wait_for(long long start_ms) {
    for (;;) {
        if (run_end_signal() != 0 || !preview_look()) return false;
        const long long left = start_ms - terminal_clock_ms();
        preview_next(left);
        if (left <= 0) return true;
        terminal_sleep_ms(left < PREVIEW_LOOK_MS ? static_cast<int>(left)
                                                 : static_cast<int>(PREVIEW_LOOK_MS));
    }
}

// Pictures drawn as they come in until q or Esc (status 0), a signal, a lost port or a save that
// failed; nothing saved but what a person asks for. The lines for standard output come once the
// main screen is back.
int show_pictures(const char* port, const Series& series, const PreviewCheck& check,
                  const Texts& texts) {
    const char* picture = series.picture;
    const int timeout_seconds = series.timeout_seconds;
    const char* label = port_label(port);
    preview_saves = PreviewSaves{};
    preview_saves.pattern = picture;
    preview_saves.format = series.format;
    // Before the port, as for any picture: the first save's name and directory.
    char first[TEMPORARY_NAME_BYTES];
    const std::tm now = local_now();
    PictureFile probe{};
    probe.format = series.format;
    begin_run_names(picture);
    if (!run_picture_name(1, now, first)) {
        probe.failure = PictureFailure{Standing::NOTHING, name_too_long_error()};
        first[0] = '\0';
    }
    if (first[0] == '\0' || !begin_picture(first, probe)) {
        print_write_failure(picture, stdout);
        print_picture_failure(picture, probe.failure, texts);
        return EXIT_FAILED;
    }
    abandon_picture(probe);
    if (!open_port(port)) {
        if (run_end_signal() != 0) return EXIT_FAILED;
        std::printf("%s", OPEN_FAILED_MESSAGE);
        print_open_failure(label, port_open_failure(), texts);
        return EXIT_FAILED;
    }
    const PortDescription description = port_description();
    way_text(description, texts, preview_way_name);
    // Said before the screen is taken, as the status line's start says it.
    print_way_warning(label, description, preview_way_name, texts);
    named_way = NamedWay{label, description, &texts};
    if (!preview_start(preview_way_name, check.true_colour, save_preview_picture, texts)) {
        close_port();
        Message line{};
        PreviewCheck refused = check;
        refused.refusal = PreviewRefusal::NOT_A_TERMINAL;
        append_preview_refusal(line, texts, refused);
        print_line(line);
        return EXIT_REFUSED;
    }
    SeriesClock clock{terminal_clock_ms(), series.every_ms, 0};
    FrameBuffer frame;
    bool captured = true;
    long shown = 0;
    while (captured && preview_look()) {
        hunt_gave_up = false;
        hunt_deadline_ms = timeout_seconds > 0 ? terminal_clock_ms() + timeout_seconds * 1000LL : 0;
        preview_saves.hunt_began = local_now();
        captured = capture_frame(frame, preview_progress, preview_hunt_watch, after_preview_restart,
                                 preview_keep_capturing);
        if (!captured) break;
        // The next picture's pulses go on while this one is drawn.
        if (shown + 1 != series.count) port_between_frames();
        preview_saves.began = preview_saves.hunt_began;
        preview_show(frame);
        if (++shown == series.count) break;
        if (series.every_ms > 0 &&
            !preview_wait_for(series_next_start(clock, terminal_clock_ms()))) {
            break;
        }
    }
    preview_end();
    close_port();
    if (run_end_signal() != 0) return EXIT_FAILED;
    if (preview_save_failed()) {
        print_write_failure(preview_saves.failed_name, stdout);
        print_picture_failure(preview_saves.failed_name, preview_saves.failure, texts);
        return EXIT_FAILED;
    }
    if (preview_quit() || captured) return EXIT_CAPTURED;
    if (hunt_gave_up) {
        print_timed_out(label, timeout_seconds, preview_saves.count > 0, texts);
        return EXIT_TIMED_OUT;
    }
    std::printf("%s", PORT_LOST_MESSAGE);
    print_port_lost(label, port_lost_reason(), texts);
    return EXIT_FAILED;
}

// The preview says where its saves went once the main screen is back.
int preview_pictures(const char* port, const Series& series, const PreviewCheck& check,
                     const Texts& texts) {
    saved_pictures = SavedPictures{};
    const int status = show_pictures(port, series, check, texts);
    print_saved(saved_pictures, texts);
    return status;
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
            return print_port_list(texts) ? EXIT_ANSWERED : EXIT_FAILED;
        case Action::REFUSE:
            print_refusal(options, texts);
            return EXIT_REFUSED;
        case Action::CAPTURE:
            break;
    }
    if (options.serve != nullptr && options.preview) {
        Options refused = options;
        refused.fault = ArgumentFault::SERVE_WITH_PREVIEW;
        print_refusal(refused, texts);
        return EXIT_REFUSED;
    }
    const char* picture = options.picture != nullptr
                              ? options.picture
                              : default_picture_name(options.frame_count != 1 && !options.preview,
                                                     options.picture_format);
    // A picture's bytes would drive a terminal; a closed standard output is now some other file.
    if (to_standard_output(picture) && (standard_output_was_closed() || output_is_terminal())) {
        Options refused = options;
        refused.fault = standard_output_was_closed() ? ArgumentFault::OUTPUT_WAS_CLOSED
                                                     : ArgumentFault::OUTPUT_IS_TERMINAL;
        print_refusal(refused, texts);
        return EXIT_REFUSED;
    }
    if (options.preview) {
        Options refused = options;
        refused.fault = ArgumentFault::PREVIEW_PIPED;
        if (to_standard_output(picture)) {
            print_refusal(refused, texts);
            return EXIT_REFUSED;
        }
        // Known before anything is opened, as a fault of the arguments is.
        const PreviewCheck check = check_preview_terminal();
        if (check.refusal != PreviewRefusal::NONE) {
            Message line{};
            append_preview_refusal(line, texts, check);
            print_line(line);
            return EXIT_REFUSED;
        }
        const char* port = options.port != nullptr ? options.port : std::getenv(PORT_SETTING);
        // Until q or Esc, unless --frames says how many.
        const Series series{picture,
                            false,
                            options.frames != nullptr ? options.frame_count : 0,
                            options.every_ms,
                            options.picture_format,
                            options.timeout_seconds};
        return preview_pictures(port, series, check, texts);
    }
    // The option wins over the setting.
    const char* port = options.port != nullptr ? options.port : std::getenv(PORT_SETTING);
    if (options.serve != nullptr) {
        // Until stopped, unless --frames says how many; saved only where -o says.
        const Series served{options.picture,
                            to_standard_output(picture),
                            options.frames != nullptr ? options.frame_count : 0,
                            options.every_ms,
                            options.picture_format,
                            options.timeout_seconds,
                            options.serve};
        return capture_series(port, served, texts);
    }
    const Series series{picture,          to_standard_output(picture), options.frame_count,
                        options.every_ms, options.picture_format,      options.timeout_seconds};
    return capture_series(port, series, texts);
}

#include "run/usage.h"

#include <cstdio>
#include <cstring>

#include "terminal/terminal.h"
#include "texts/message.h"

namespace {

// CAPTURE_VERSION must be a string literal, since it is merged with its neighbours at compile
// time.
constexpr const char* VERSION_TEXT = "capture " CAPTURE_VERSION "\n";
constexpr const char* REFUSAL_START = "capture: ";
// A longer argument shows as its start and "...": the line stays one line.
constexpr int MOST_CULPRIT_BYTES = 60;
// The length goes along with the pointer, so only culprit_chars of the argument are offered for
// showing.
void append_culprit(Message& line, const Options& options) {
    append_shown(line, options.culprit, options.culprit_chars, MOST_CULPRIT_BYTES);
}

// Written out at once: a failure shows only when the stream's buffer goes.
bool written_out() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

}  // namespace

bool print_help(const Texts& texts) {
    print_to_output(texts.help);
    // The result covers the stream's error flag as well as this flush, so an earlier failed write
    // to standard output also gives false.
    return written_out();
}

// The ways are settled by the build, not by what is plugged in: one of the three branches below is
// compiled.
bool print_version(const Texts& texts) {
    Message text{};
    append(text, VERSION_TEXT);
    append(text, texts.version_licence);
#ifdef _WIN32
    // Said, not tried: the library is loaded only for a capture.
    append(text, texts.version_d2xx);
#elif defined(CAPTURE_USB_FAST_PATHS)
    // With both library versions the line reads "USB fast paths: FTDI bit-bang (libftdi X), CH340
    // and PL2303 live reads (libusb Y)"; ways_end closes the bracket and the line.
    append(text, texts.version_bitbang_with);
    append(text, CAPTURE_LIBFTDI_VERSION);
    append(text, texts.version_live_with);
    append(text, CAPTURE_LIBUSB_VERSION);
    append(text, texts.version_ways_end);
#else
    append(text, texts.version_no_fast_paths);
#endif
    print_to_output(text.text);
    return written_out();
}

void print_refusal(const Options& options, const Texts& texts) {
    Message line{};
    append(line, REFUSAL_START);
    switch (options.fault) {
        case ArgumentFault::UNKNOWN_OPTION:
            append(line, texts.unknown_option_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::AMBIGUOUS_OPTION:
            append(line, texts.ambiguous_option_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::OUTPUT_IS_TERMINAL:
            append(line, texts.output_is_terminal);
            break;
        case ArgumentFault::OUTPUT_WAS_CLOSED:
            append(line, texts.output_was_closed);
            break;
        case ArgumentFault::PREVIEW_PIPED:
            append(line, texts.preview_piped);
            break;
        case ArgumentFault::STRAY_ARGUMENT:
            append(line, texts.stray_argument_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::MISSING_VALUE:
            append_culprit(line, options);
            append(line, texts.missing_value_after);
            break;
        case ArgumentFault::REPEATED_OPTION:
            append_culprit(line, options);
            append(line, texts.repeated_option_after);
            break;
        case ArgumentFault::BAD_SECONDS:
            append(line, texts.bad_seconds_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::BAD_FRAMES:
            append(line, texts.bad_frames_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::BAD_EVERY:
            append(line, texts.bad_every_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::BAD_FORMAT:
            append(line, texts.bad_format_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::FORMAT_NOT_NAME:
            append(line, texts.format_not_name_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::NAME_FIELD:
            append(line, texts.name_field_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::FORMAT_NOT_WRITTEN:
            append(line, texts.format_not_written_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::NOT_ALONE:
            append(line, texts.not_alone_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::BAD_SERVE:
            append(line, texts.bad_serve_before);
            append_culprit(line, options);
            break;
        case ArgumentFault::SERVE_WITH_PREVIEW:
            append(line, texts.serve_with_preview);
            break;
        case ArgumentFault::NAME_TOO_LONG:
            append(line, texts.name_too_long);
            break;
        case ArgumentFault::NONE:
            break;
    }
    append(line, texts.refusal_end);
    print_to_error(line.text);
}

#include "run/usage.h"

#include <cstring>

#include "run/message.h"
#include "run/terminal.h"

namespace {

constexpr const char* VERSION_TEXT = "capture " CAPTURE_VERSION "\n";
constexpr const char* REFUSAL_START = "capture: ";
// A longer argument shows as its start and "...": the line stays one line.
constexpr int MOST_CULPRIT_BYTES = 60;
void append_culprit(Message& line, const Options& options) {
    append_shown(line, options.culprit, options.culprit_chars, MOST_CULPRIT_BYTES);
}

}  // namespace

void print_help(const Texts& texts) { print_to_output(texts.help); }

void print_version() { print_to_output(VERSION_TEXT); }

void print_refusal(const Options& options, const Texts& texts) {
    Message line{};
    append(line, REFUSAL_START);
    switch (options.fault) {
        case ArgumentFault::UNKNOWN_OPTION:
            append(line, texts.unknown_option_before);
            append_culprit(line, options);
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
        case ArgumentFault::NAME_TOO_LONG:
            append(line, texts.name_too_long);
            break;
        case ArgumentFault::NONE:
            break;
    }
    append(line, texts.refusal_end);
    print_to_error(line.text);
}

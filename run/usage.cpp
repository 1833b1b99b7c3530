#include "run/usage.h"

#include <cstring>

#include "run/messages.h"
#include "run/terminal.h"
#include "run/user_text.h"

namespace {

constexpr const char* VERSION_TEXT = "capture " CAPTURE_VERSION "\n";
constexpr const char* REFUSAL_START = "capture: ";
// A longer argument shows as its start and "...": the line stays one line.
constexpr int MOST_CULPRIT_BYTES = 60;
constexpr const char* CUT_MARK = "...";
constexpr int REFUSAL_BYTES = 512;

struct Line {
    char text[REFUSAL_BYTES];
    int length;
};

void append(Line& line, const char* text) {
    for (const char* c = text; *c != '\0' && line.length < REFUSAL_BYTES - 1; ++c) {
        line.text[line.length++] = *c;
    }
}

void append_culprit(Line& line, const Options& options) {
#ifdef _WIN32
    const int shown =
        shift_jis_whole_prefix(options.culprit, options.culprit_chars, MOST_CULPRIT_BYTES);
#else
    const int shown = utf8_whole_prefix(options.culprit, options.culprit_chars, MOST_CULPRIT_BYTES);
#endif
    for (int i = 0; i < shown && line.length < REFUSAL_BYTES - 1; ++i) {
        line.text[line.length++] = shown_byte(options.culprit[i]);
    }
    if (shown < options.culprit_chars) {
        append(line, CUT_MARK);
    }
}

}  // namespace

void print_help() { print_to_output(HELP_TEXT); }

void print_version() { print_to_output(VERSION_TEXT); }

void print_refusal(const Options& options) {
    Line line{};
    append(line, REFUSAL_START);
    switch (options.fault) {
        case ArgumentFault::UNKNOWN_OPTION:
            append(line, UNKNOWN_OPTION_TEXT);
            append_culprit(line, options);
            break;
        case ArgumentFault::STRAY_ARGUMENT:
            append(line, STRAY_ARGUMENT_TEXT);
            append_culprit(line, options);
            break;
        case ArgumentFault::MISSING_VALUE:
            append_culprit(line, options);
            append(line, MISSING_VALUE_TEXT);
            break;
        case ArgumentFault::REPEATED_OPTION:
            append_culprit(line, options);
            append(line, REPEATED_OPTION_TEXT);
            break;
        case ArgumentFault::NAME_TOO_LONG:
            append(line, NAME_TOO_LONG_TEXT);
            break;
        case ArgumentFault::NONE:
            break;
    }
    append(line, REFUSAL_END);
    line.text[line.length] = '\0';
    print_to_error(line.text);
}

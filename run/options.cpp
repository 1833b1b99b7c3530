#include "run/options.h"

#include <getopt.h>

#include <cstring>

#include "picture/temporary_file.h"

namespace {

// getopt's answer for a long option with no short form: above any character.
constexpr int TIMEOUT_OPTION = 0x100;
constexpr int PREVIEW_OPTION = 0x101;

// A new option is a row here and a case in parse_options.
const option LONG_OPTIONS[] = {
    {"output", required_argument, nullptr, 'o'},
    {"port", required_argument, nullptr, 'p'},
    {"timeout", required_argument, nullptr, TIMEOUT_OPTION},
    {"preview", no_argument, nullptr, PREVIEW_OPTION},
    {"list-ports", no_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// "+": the first word that is no option ends the options, on every platform; ":": a missing
// value answers ':' rather than '?'.
constexpr const char* SHORT_OPTIONS = "+:o:p:lhV";

// Digits only, no sign or spaces: 0 when `text` is no whole number of seconds within range.
int seconds(const char* text) {
    int value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + (*c - '0');
        if (value > MOST_TIMEOUT_SECONDS) return 0;
    }
    return value;
}

Options refused(Options options, ArgumentFault fault, const char* culprit, int culprit_chars) {
    options.action = Action::REFUSE;
    options.fault = fault;
    options.culprit = culprit;
    options.culprit_chars = culprit_chars;
    return options;
}

bool is_long(const char* argument) { return argument[0] == '-' && argument[1] == '-'; }

// How much of `argument` names its option: "--output" of "--output=a.bmp", "-o" of "-oa.bmp".
int name_chars(const char* argument) {
    if (!is_long(argument)) return argument[1] == '\0' ? 1 : 2;
    const char* equals = std::strchr(argument, '=');
    return static_cast<int>(equals != nullptr ? equals - argument : std::strlen(argument));
}

// More than one long option begins with what `argument` gives, and none is it exactly.
bool ambiguous(const char* argument) {
    if (!is_long(argument)) return false;
    const char* name = argument + 2;
    const std::size_t chars = static_cast<std::size_t>(name_chars(argument) - 2);
    int matches = 0;
    for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o) {
        if (std::strncmp(o->name, name, chars) != 0) continue;
        if (std::strlen(o->name) == chars) return false;
        ++matches;
    }
    return chars > 0 && matches > 1;
}

}  // namespace

Options parse_options(int argc, const char* const* argv, bool slash_help) {
    Options options{Action::CAPTURE, nullptr, nullptr, nullptr, 0, ArgumentFault::NONE, nullptr, 0};
    // 0 starts glibc's and mingw-w64's getopt afresh; neither prints a word of its own.
    optind = 0;
    opterr = 0;
    // With "+" nothing is permuted: the arguments are only read.
    char* const* words = const_cast<char* const*>(argv);
    for (;;) {
        // The argument getopt is in: a group of short options keeps it there for a while.
        const int at = optind == 0 ? 1 : optind;
        const int answer = getopt_long(argc, words, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (answer == -1) break;
        const char* argument = argv[at];
        const char* Options::*field = nullptr;
        switch (answer) {
            case 'h':
                options.action = Action::SHOW_HELP;
                return options;
            case 'V':
                options.action = Action::SHOW_VERSION;
                return options;
            case 'l':
                options.action = Action::LIST_PORTS;
                return options;
            case ':':
                return refused(options, ArgumentFault::MISSING_VALUE, argument,
                               name_chars(argument));
            case 'o':
                field = &Options::picture;
                break;
            case 'p':
                field = &Options::port;
                break;
            case TIMEOUT_OPTION:
                field = &Options::timeout;
                break;
            case PREVIEW_OPTION:
                options.preview = true;
                continue;
            default:  // '?'
                if (ambiguous(argument)) {
                    return refused(options, ArgumentFault::AMBIGUOUS_OPTION, argument,
                                   name_chars(argument));
                }
                return refused(options, ArgumentFault::UNKNOWN_OPTION, argument,
                               static_cast<int>(std::strlen(argument)));
        }
        const char* value = optarg;
        if (*value == '\0') {
            return refused(options, ArgumentFault::MISSING_VALUE, argument, name_chars(argument));
        }
        if (options.*field != nullptr) {
            return refused(options, ArgumentFault::REPEATED_OPTION, argument, name_chars(argument));
        }
        if (field == &Options::picture &&
            std::strlen(value) > static_cast<std::size_t>(MOST_PICTURE_NAME_CHARS)) {
            return refused(options, ArgumentFault::NAME_TOO_LONG, nullptr, 0);
        }
        if (field == &Options::timeout) {
            options.timeout_seconds = seconds(value);
            if (options.timeout_seconds == 0) {
                return refused(options, ArgumentFault::BAD_SECONDS, value,
                               static_cast<int>(std::strlen(value)));
            }
        }
        options.*field = value;
    }
    if (optind >= argc) return options;
    const char* word = argv[optind];
    const bool after_end = optind > 1 && std::strcmp(argv[optind - 1], "--") == 0;
    if (slash_help && !after_end && std::strcmp(word, "/?") == 0) {
        options.action = Action::SHOW_HELP;
        return options;
    }
    return refused(options, ArgumentFault::STRAY_ARGUMENT, word,
                   static_cast<int>(std::strlen(word)));
}

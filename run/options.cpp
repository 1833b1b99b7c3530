#include "run/options.h"

#include <getopt.h>

#include <cstring>

#include "picture/picture_name.h"
#include "picture/temporary_file.h"
#include "serve/serve_address.h"

namespace {

// getopt's answer for a long option with no short form: above any character.
constexpr int TIMEOUT_OPTION = 0x100;
constexpr int FRAMES_OPTION = 0x101;
constexpr int EVERY_OPTION = 0x102;
constexpr int FORMAT_OPTION = 0x103;
constexpr int PREVIEW_OPTION = 0x104;
constexpr int SERVE_OPTION = 0x105;

// A new option is a row here and a case in parse_options.
const option LONG_OPTIONS[] = {
    {"output", required_argument, nullptr, 'o'},
    {"port", required_argument, nullptr, 'p'},
    {"timeout", required_argument, nullptr, TIMEOUT_OPTION},
    {"frames", required_argument, nullptr, FRAMES_OPTION},
    {"every", required_argument, nullptr, EVERY_OPTION},
    {"format", required_argument, nullptr, FORMAT_OPTION},
    {"preview", no_argument, nullptr, PREVIEW_OPTION},
    {"serve", required_argument, nullptr, SERVE_OPTION},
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

// Digits only: -1 when `text` is no whole number from 0 to MOST_FRAMES.
long frame_count(const char* text) {
    long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        value = value * 10 + (*c - '0');
        if (value > MOST_FRAMES) return -1;
    }
    return value;
}

// Seconds with up to three decimals ("2", "0.5", ".25", "1.000"), no sign or exponent: the
// milliseconds, or 0 when `text` is none or out of range.
long long every_ms(const char* text) {
    long long whole = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        whole = whole * 10 + (*c - '0');
        if (whole > MOST_EVERY_SECONDS) return 0;
    }
    const bool whole_digits = c != text;
    long long thousandths = 0;
    int decimals = 0;
    if (*c == '.') {
        for (++c; *c >= '0' && *c <= '9'; ++c) {
            if (++decimals > 3) return 0;
            thousandths = thousandths * 10 + (*c - '0');
        }
    }
    if (*c != '\0' || (!whole_digits && decimals == 0)) return 0;
    for (int d = decimals; d < 3; ++d) thousandths *= 10;
    const long long ms = whole * 1000 + thousandths;
    return ms <= MOST_EVERY_SECONDS * 1000LL ? ms : 0;
}

// ASCII letters compared without case.
bool same_word(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        if (x != *b) return false;
    }
    return *a == *b;
}

// The ending of a picture's name that says a format: ".png" or ".bmp", in any case.
bool ends_in(const char* name, const char* ending) {
    const std::size_t length = std::strlen(name);
    const std::size_t chars = std::strlen(ending);
    return length >= chars && same_word(name + length - chars, ending);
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

// The format, once the command line is read: an explicit --format wins where the name has no
// ending of a format's, and one that contradicts the name's ending is refused.
Options with_format(Options options) {
    const char* name = options.picture != nullptr ? options.picture : "";
    // Written as a bitmap or a PNG under a name that says otherwise, it would open as neither.
    static const char* const NOT_WRITTEN[] = {".jpg", ".jpeg", ".gif", ".tif", ".tiff", ".webp"};
    for (const char* ending : NOT_WRITTEN) {
        if (ends_in(name, ending)) {
            return refused(options, ArgumentFault::FORMAT_NOT_WRITTEN, name,
                           static_cast<int>(std::strlen(name)));
        }
    }
    if (options.format == nullptr) {
        options.picture_format = picture_format_for_name(name);
        return options;
    }
    options.picture_format =
        same_word(options.format, "png") ? PictureFormat::PNG : PictureFormat::BMP;
    const bool contradicts = options.picture_format == PictureFormat::PNG ? ends_in(name, ".bmp")
                                                                          : ends_in(name, ".png");
    if (contradicts) {
        return refused(options, ArgumentFault::FORMAT_NOT_NAME, name,
                       static_cast<int>(std::strlen(name)));
    }
    return options;
}

}  // namespace

Options parse_options(int argc, const char* const* argv, bool slash_help) {
    Options options{Action::CAPTURE, nullptr, nullptr, nullptr, 0, ArgumentFault::NONE, nullptr, 0};
    // 0 starts glibc's and mingw-w64's getopt afresh; neither prints a word of its own.
    optind = 0;
    opterr = 0;
    // With "+" nothing is permuted: the arguments are only read.
    char* const* words = const_cast<char* const*>(argv);
    // The first option read, and whether it was one of those that stand alone.
    const char* first = nullptr;
    bool first_alone = false;
    for (;;) {
        // The argument getopt is in: a group of short options keeps it there for a while.
        const int at = optind == 0 ? 1 : optind;
        const int answer = getopt_long(argc, words, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (answer == -1) break;
        const char* argument = argv[at];
        const bool alone = answer == 'h' || answer == 'V' || answer == 'l';
        if (answer != '?' && answer != ':') {
            if (first != nullptr && (alone || first_alone)) {
                return refused(options, ArgumentFault::NOT_ALONE, argument,
                               is_long(argument) ? name_chars(argument)
                                                 : static_cast<int>(std::strlen(argument)));
            }
            if (first == nullptr) {
                first = argument;
                first_alone = alone;
            }
        }
        const char* Options::*field = nullptr;
        switch (answer) {
            case 'h':
                options.action = Action::SHOW_HELP;
                continue;
            case 'V':
                options.action = Action::SHOW_VERSION;
                continue;
            case 'l':
                options.action = Action::LIST_PORTS;
                continue;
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
            case FRAMES_OPTION:
                field = &Options::frames;
                break;
            case EVERY_OPTION:
                field = &Options::every;
                break;
            case FORMAT_OPTION:
                field = &Options::format;
                break;
            case PREVIEW_OPTION:
                options.preview = true;
                continue;
            case SERVE_OPTION:
                field = &Options::serve;
                break;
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
        if (field == &Options::picture) {
            const PictureNameCheck check = check_picture_name(value);
            if (check.kind == PictureNameKind::UNKNOWN_FIELD) {
                // The field as given: '%' and the character after it, if any.
                return refused(options, ArgumentFault::NAME_FIELD, value + check.at,
                               value[check.at + 1] != '\0' ? 2 : 1);
            }
        }
        if (field == &Options::frames) {
            options.frame_count = frame_count(value);
            if (options.frame_count < 0) {
                return refused(options, ArgumentFault::BAD_FRAMES, value,
                               static_cast<int>(std::strlen(value)));
            }
        }
        if (field == &Options::every) {
            options.every_ms = every_ms(value);
            if (options.every_ms == 0) {
                return refused(options, ArgumentFault::BAD_EVERY, value,
                               static_cast<int>(std::strlen(value)));
            }
        }
        if (field == &Options::format) {
            if (!same_word(value, "png") && !same_word(value, "bmp")) {
                return refused(options, ArgumentFault::BAD_FORMAT, value,
                               static_cast<int>(std::strlen(value)));
            }
        }
        ServeAddress address;
        if (field == &Options::serve && !parse_serve_address(value, address)) {
            return refused(options, ArgumentFault::BAD_SERVE, value,
                           static_cast<int>(std::strlen(value)));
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
    if (optind >= argc) {
        if (first_alone) return options;
        // A pace without a count: the series goes on until it is stopped.
        if (options.every != nullptr && options.frames == nullptr) options.frame_count = 0;
        return with_format(options);
    }
    const char* word = argv[optind];
    const bool after_end = optind > 1 && std::strcmp(argv[optind - 1], "--") == 0;
    if (slash_help && !after_end && std::strcmp(word, "/?") == 0) {
        if (first != nullptr) {
            return refused(options, ArgumentFault::NOT_ALONE, word,
                           static_cast<int>(std::strlen(word)));
        }
        if (optind + 1 < argc) {
            word = argv[optind + 1];
            return refused(options, ArgumentFault::STRAY_ARGUMENT, word,
                           static_cast<int>(std::strlen(word)));
        }
        options.action = Action::SHOW_HELP;
        return options;
    }
    return refused(options, ArgumentFault::STRAY_ARGUMENT, word,
                   static_cast<int>(std::strlen(word)));
}

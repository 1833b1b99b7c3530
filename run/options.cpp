#include "run/options.h"

#include <cstring>

#include "picture/temporary_file.h"

namespace {

struct ValueOption {
    char short_name;
    const char* long_name;
    const char* Options::*field;
};

// '\0': no short form.
constexpr ValueOption VALUE_OPTIONS[] = {
    {'o', "output", &Options::picture},
    {'p', "port", &Options::port},
    {'\0', "timeout", &Options::timeout},
};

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

bool is(const char* argument, const char* short_form, const char* long_form) {
    return std::strcmp(argument, short_form) == 0 || std::strcmp(argument, long_form) == 0;
}

}  // namespace

Options parse_options(int argc, const char* const* argv, bool slash_help) {
    Options options{Action::CAPTURE, nullptr, nullptr, nullptr, 0, ArgumentFault::NONE, nullptr, 0};
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const int chars = static_cast<int>(std::strlen(argument));
        if (is(argument, "-h", "--help") || (slash_help && std::strcmp(argument, "/?") == 0)) {
            options.action = Action::SHOW_HELP;
            return options;
        }
        if (is(argument, "-V", "--version")) {
            options.action = Action::SHOW_VERSION;
            return options;
        }
        if (is(argument, "-l", "--list-ports")) {
            options.action = Action::LIST_PORTS;
            return options;
        }
        // "-" alone is a word, not an option, as it is to most programs.
        if (argument[0] != '-' || argument[1] == '\0') {
            return refused(options, ArgumentFault::STRAY_ARGUMENT, argument, chars);
        }
        const ValueOption* matched = nullptr;
        const char* value = nullptr;
        int name_chars = chars;
        for (const ValueOption& option : VALUE_OPTIONS) {
            const std::size_t long_chars = std::strlen(option.long_name);
            if (option.short_name != '\0' && argument[1] == option.short_name &&
                argument[2] == '\0') {
                matched = &option;
            } else if (argument[1] == '-' &&
                       std::strncmp(argument + 2, option.long_name, long_chars) == 0) {
                const char after = argument[2 + long_chars];
                if (after == '\0') {
                    matched = &option;
                } else if (after == '=') {
                    matched = &option;
                    value = argument + 2 + long_chars + 1;
                    name_chars = static_cast<int>(2 + long_chars);
                }
            }
            if (matched != nullptr) {
                break;
            }
        }
        if (matched == nullptr) {
            return refused(options, ArgumentFault::UNKNOWN_OPTION, argument, chars);
        }
        if (value == nullptr) {
            // The next argument is the value whatever it looks like, as getopt takes it.
            if (i + 1 == argc) {
                return refused(options, ArgumentFault::MISSING_VALUE, argument, name_chars);
            }
            value = argv[++i];
        }
        if (*value == '\0') {
            return refused(options, ArgumentFault::MISSING_VALUE, argument, name_chars);
        }
        if (options.*(matched->field) != nullptr) {
            return refused(options, ArgumentFault::REPEATED_OPTION, argument, name_chars);
        }
        if (matched->field == &Options::picture &&
            std::strlen(value) > static_cast<std::size_t>(MOST_PICTURE_NAME_CHARS)) {
            return refused(options, ArgumentFault::NAME_TOO_LONG, nullptr, 0);
        }
        if (matched->field == &Options::timeout) {
            options.timeout_seconds = seconds(value);
            if (options.timeout_seconds == 0) {
                return refused(options, ArgumentFault::BAD_SECONDS, value,
                               static_cast<int>(std::strlen(value)));
            }
        }
        options.*(matched->field) = value;
    }
    return options;
}

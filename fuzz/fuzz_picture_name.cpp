// The picture's name expansion: any pattern, picture number and time from the clock. The name
// given is the reference expansion, written here apart from the program's; when that is longer
// than a picture's name may be, a refusal with an empty name, never a cut one.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <ctime>
#include <string>

#include "fuzz/fuzz_check.h"
#include "picture/picture_name.h"

namespace {

std::string number_text(long long value, int width) {
    std::string digits = std::to_string(value < 0 ? 0 : value);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// False for an unknown field (the check refuses those first).
bool reference(const std::string& pattern, long number, const std::tm& t, std::string& out) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '#') {
            std::size_t run = pattern.find_first_not_of('#', i);
            if (run == std::string::npos) run = pattern.size();
            out += number_text(number, static_cast<int>(run - i));
            i = run - 1;
        } else if (c == '%') {
            const char field = i + 1 < pattern.size() ? pattern[++i] : '\0';
            switch (field) {
                case 'Y':
                    out += number_text(t.tm_year + 1900LL, 4);
                    break;
                case 'm':
                    out += number_text(t.tm_mon + 1LL, 2);
                    break;
                case 'd':
                    out += number_text(t.tm_mday, 2);
                    break;
                case 'H':
                    out += number_text(t.tm_hour, 2);
                    break;
                case 'M':
                    out += number_text(t.tm_min, 2);
                    break;
                case 'S':
                    out += number_text(t.tm_sec, 2);
                    break;
                case 'j':
                    out += number_text(t.tm_yday + 1LL, 3);
                    break;
                case '%':
                    out += '%';
                    break;
                default:
                    return false;
            }
        } else {
            out += c;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const long number = input.ConsumeIntegral<long>();
    // The time as the program has it: the C library's broken-down form of some instant.
    const std::time_t instant = input.ConsumeIntegral<std::time_t>();
    std::tm time{};
    if (gmtime_r(&instant, &time) == nullptr) return 0;
    const bool long_name = input.ConsumeBool();
    const bool backslash_separates = input.ConsumeBool();  // as on Windows
    std::string pattern = input.ConsumeRemainingBytesAsString();
    pattern = pattern.substr(0, pattern.find('\0'));
    // Names near the limit: the pattern's own bytes repeated.
    if (long_name && !pattern.empty()) {
        while (pattern.size() < MOST_PICTURE_NAME_CHARS - 40) pattern += pattern;
    }
    const PictureNameCheck check = check_picture_name(pattern.c_str(), backslash_separates);
    if (check.kind == PictureNameKind::UNKNOWN_FIELD ||
        check.kind == PictureNameKind::IN_DIRECTORY) {
        FUZZ_CHECK(check.at >= 0 && check.at < static_cast<int>(pattern.size()));
        FUZZ_CHECK(pattern[check.at] == '%' || pattern[check.at] == '#');
    }
    // The series loop's numbers: from 1; and any the fuzzer gives.
    for (long n : {1L, number}) {
        char expanded[TEMPORARY_NAME_BYTES];
        std::memset(expanded, 'x', sizeof expanded);
        const bool fits = expand_picture_name(pattern.c_str(), n, time, expanded);
        std::string expected;
        const bool known = reference(pattern, n, time, expected);
        FUZZ_CHECK(std::memchr(expanded, '\0', sizeof expanded) != nullptr);
        // The check stops at the first refused '%' or '#'; after a '#' in the directory part
        // an unknown field may still follow.
        if (check.kind == PictureNameKind::UNKNOWN_FIELD) FUZZ_CHECK(!known);
        if (check.kind == PictureNameKind::PLAIN || check.kind == PictureNameKind::PATTERN) {
            FUZZ_CHECK(known);
        }
        if (known && expected.size() <= static_cast<std::size_t>(MOST_PICTURE_NAME_CHARS)) {
            FUZZ_CHECK(fits);
            FUZZ_CHECK(expected == expanded);
        } else {
            FUZZ_CHECK(!fits);
            FUZZ_CHECK(expanded[0] == '\0');
        }
        if (check.kind == PictureNameKind::PLAIN && fits) FUZZ_CHECK(pattern == expanded);
    }
    return 0;
}

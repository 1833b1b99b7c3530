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

// Where the file name part begins: after the last separator.
std::size_t file_part(const std::string& name, bool backslash_separates) {
    const std::size_t slash = name.find_last_of(backslash_separates ? "/\\" : "/");
    return slash == std::string::npos ? 0 : slash + 1;
}

// The directory part as it stands, the file name part expanded. False for an unknown field (the
// check refuses those first).
bool reference(const std::string& pattern, long number, const std::tm& t, bool backslash_separates,
               std::string& out) {
    const std::size_t start = file_part(pattern, backslash_separates);
    out = pattern.substr(0, start);
    for (std::size_t i = start; i < pattern.size(); ++i) {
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
    const std::size_t start = file_part(pattern, backslash_separates);
    FUZZ_CHECK(file_name_start(pattern.c_str(), backslash_separates) == static_cast<int>(start));
    if (check.kind == PictureNameKind::UNKNOWN_FIELD) {
        FUZZ_CHECK(check.at >= static_cast<int>(start) &&
                   check.at < static_cast<int>(pattern.size()));
        FUZZ_CHECK(pattern[check.at] == '%');
    }
    // The series loop's numbers: from 1; and any the fuzzer gives.
    for (long n : {1L, number}) {
        char expanded[TEMPORARY_NAME_BYTES];
        std::memset(expanded, 'x', sizeof expanded);
        const bool fits =
            expand_picture_name(pattern.c_str(), n, time, expanded, backslash_separates);
        std::string expected;
        const bool known = reference(pattern, n, time, backslash_separates, expected);
        FUZZ_CHECK(std::memchr(expanded, '\0', sizeof expanded) != nullptr);
        FUZZ_CHECK(known == (check.kind != PictureNameKind::UNKNOWN_FIELD));
        if (known && expected.size() <= static_cast<std::size_t>(MOST_PICTURE_NAME_CHARS)) {
            FUZZ_CHECK(fits);
            FUZZ_CHECK(expected == expanded);
        } else {
            FUZZ_CHECK(!fits);
            FUZZ_CHECK(expanded[0] == '\0');
        }
        if (check.kind == PictureNameKind::PLAIN && fits) FUZZ_CHECK(pattern == expanded);
        // The name found in the directory gives back the number it was made with.
        // (A year past 9999 has more digits than %Y's width: no clock of ours gives one.)
        if (fits && n >= 1 && n <= MOST_NAME_NUMBER && time.tm_year + 1900L >= 0 &&
            time.tm_year + 1900L <= 9999) {
            const long found =
                number_in_name(pattern.c_str(), expanded + start, backslash_separates, false);
            FUZZ_CHECK(found ==
                       (picture_name_numbered(pattern.c_str(), backslash_separates) ? n : 0));
        }
    }
    // Any name found in the directory: a number of a pattern's, or none.
    const long found = number_in_name(pattern.c_str(), pattern.c_str() + start / 2,
                                      backslash_separates, number & 1);
    FUZZ_CHECK(found >= -1 && found <= MOST_NAME_NUMBER);
    // A suffix before the file name part's extension.
    const long suffix = number < 0 ? -(number + 1) : number;
    char suffixed[TEMPORARY_NAME_BYTES];
    const bool suffix_fits =
        suffixed_picture_name(pattern.c_str(), suffix, suffixed, backslash_separates);
    std::string with_suffix = pattern;
    const std::size_t dot = pattern.rfind('.');
    const std::size_t at = dot != std::string::npos && dot > start ? dot : pattern.size();
    with_suffix.insert(at, "-" + std::to_string(suffix));
    if (with_suffix.size() <= static_cast<std::size_t>(MOST_PICTURE_NAME_CHARS)) {
        FUZZ_CHECK(suffix_fits && with_suffix == suffixed);
    } else {
        FUZZ_CHECK(!suffix_fits && suffixed[0] == '\0');
    }
    return 0;
}

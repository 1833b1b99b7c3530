// Cutting and showing names and texts for the console, in UTF-8 and Shift_JIS: any bytes, any
// count, room and bound. Nothing is written past the room given (AddressSanitizer sees a buffer
// of exactly that size); no cut falls inside a character as the encoding's own rules, written
// here apart from the program's, find the characters; a prefix is as long as fits and a suffix
// as short; what is shown is whole characters with every control byte turned to '?'.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "texts/user_text.h"

namespace {

// Where each character of `text` begins, and its end: a well-formed UTF-8 sequence (the
// standard's table of lead and trail ranges) is one character, any other byte one alone.
std::vector<int> utf8_starts(const std::string& text, bool& well_formed) {
    std::vector<int> starts;
    well_formed = true;
    const int n = static_cast<int>(text.size());
    auto b = [&](int i) { return i < n ? static_cast<unsigned char>(text[i]) : 0x100; };
    auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
    for (int i = 0; i < n;) {
        starts.push_back(i);
        const unsigned c = b(i);
        int length = 1;
        if (in(c, 0xC2, 0xDF) && in(b(i + 1), 0x80, 0xBF)) {
            length = 2;
        } else if (in(c, 0xE0, 0xEF)) {
            const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
            if (in(b(i + 1), lo, hi) && in(b(i + 2), 0x80, 0xBF)) length = 3;
        } else if (in(c, 0xF0, 0xF4)) {
            const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
            if (in(b(i + 1), lo, hi) && in(b(i + 2), 0x80, 0xBF) && in(b(i + 3), 0x80, 0xBF))
                length = 4;
        }
        if (length == 1 && c >= 0x80) well_formed = false;
        i += length;
    }
    starts.push_back(n);
    return starts;
}

// Shift_JIS from the start: a lead byte (0x81 to 0x9F, 0xE0 to 0xFC) and a trail byte (0x40 to
// 0xFC but 0x7F) are one character; any other byte is one alone.
std::vector<int> shift_jis_starts(const std::string& text) {
    std::vector<int> starts;
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n;) {
        starts.push_back(i);
        const unsigned c = static_cast<unsigned char>(text[i]);
        const unsigned t = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        i += lead && t >= 0x40 && t <= 0xFC && t != 0x7F ? 2 : 1;
    }
    starts.push_back(n);
    return starts;
}

bool is_start(const std::vector<int>& starts, int at) {
    for (int s : starts) {
        if (s == at) return true;
    }
    return false;
}

// The characters of text[0, end) as they must be shown.
std::string shown_reference(const std::string& text, const std::vector<int>& starts, int end,
                            bool utf8) {
    std::string out;
    for (std::size_t k = 0; k + 1 < starts.size() && starts[k] < end; ++k) {
        const std::string c = text.substr(starts[k], starts[k + 1] - starts[k]);
        const unsigned first = static_cast<unsigned char>(c[0]);
        const bool control =
            c.size() == 1 ? first < 0x20 || first == 0x7F || (!utf8 && first == 0x80)
                          : utf8 && first == 0xC2 && static_cast<unsigned char>(c[1]) <= 0x9F;
        out += control ? std::string("?") : c;
    }
    return out;
}

struct Encoding {
    bool utf8;
    int (*shown)(const char*, int, char*, int);
    int (*prefix)(const char*, int, int);
    int (*suffix)(const char*, int, int);
};

void check(const Encoding& e, const std::string& text, int room, int most) {
    const int count = static_cast<int>(text.size());
    // Stray bytes may be cut from as the program likes, so long as no whole character is split;
    // well-formed UTF-8 must also be cut as long (or as short) as fits.
    bool well_formed = false;
    const std::vector<int> starts =
        e.utf8 ? utf8_starts(text, well_formed) : shift_jis_starts(text);
    // Exactly the text's bytes and the room's, so that a byte read or written past either is seen.
    std::vector<char> in(text.begin(), text.end());
    std::vector<char> out(static_cast<std::size_t>(room));
    const int written = e.shown(in.data(), count, out.data(), room);
    FUZZ_CHECK(written >= 0 && written <= room);
    const std::string shown(out.data(), static_cast<std::size_t>(written));
    // The shown text is the reference's for some whole-character prefix, the longest that fits.
    bool matched = false;
    for (std::size_t k = 0; k < starts.size() && !matched; ++k) {
        const std::string expected = shown_reference(text, starts, starts[k], e.utf8);
        if (expected == shown) {
            matched = true;
            if (well_formed && k + 1 < starts.size()) {
                const std::string more = shown_reference(text, starts, starts[k + 1], e.utf8);
                FUZZ_CHECK(static_cast<int>(more.size()) > room);
            }
        }
    }
    FUZZ_CHECK(matched);
    const int prefix = e.prefix(in.data(), count, most);
    FUZZ_CHECK(prefix >= 0 && prefix <= count && prefix <= most);
    FUZZ_CHECK(is_start(starts, prefix));
    const int suffix = e.suffix(in.data(), count, most);
    FUZZ_CHECK(suffix >= 0 && suffix <= count && count - suffix <= most);
    FUZZ_CHECK(is_start(starts, suffix));
    if (well_formed) {
        for (int s : starts) {
            if (s <= most) FUZZ_CHECK(prefix >= s);
            if (s >= count - most) FUZZ_CHECK(suffix <= s);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int room = input.ConsumeIntegralInRange<int>(0, 300);
    const int most = input.ConsumeIntegralInRange<int>(0, 300);
    const std::string text = input.ConsumeRemainingBytesAsString();
    check({true, utf8_shown, utf8_whole_prefix, utf8_whole_suffix}, text, room, most);
    check({false, shift_jis_shown, shift_jis_whole_prefix, shift_jis_whole_suffix}, text, room,
          most);
    return 0;
}

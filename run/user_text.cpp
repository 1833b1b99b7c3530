#include "run/user_text.h"

namespace {

// A stray continuation byte, 0x80 to 0xBF, counts as one, so a walk over broken text still moves
// on.
int utf8_character_bytes(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The gap from 0xA0 to 0xDF holds the single-byte half-width katakana.
int shift_jis_character_bytes(unsigned char lead) {
    return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
}

// For the bytes 61 C3 A9 and a most of 2, the first step reaches 1, the next would reach 3, and
// the result is 1.
int whole_prefix(const char* text, int count, int most, int (*character_bytes)(unsigned char)) {
    int at = 0;
    while (at < count) {
        const int next = at + character_bytes(static_cast<unsigned char>(text[at]));
        if (next > most || next > count) {
            break;
        }
        at = next;
    }
    return at;
}

}  // namespace

int utf8_whole_prefix(const char* text, int count, int most) {
    return whole_prefix(text, count, most, utf8_character_bytes);
}

int shift_jis_whole_prefix(const char* text, int count, int most) {
    return whole_prefix(text, count, most, shift_jis_character_bytes);
}

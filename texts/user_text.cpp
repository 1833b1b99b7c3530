#include "texts/user_text.h"

namespace {

int utf8_character_bytes(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// A lead byte's character, where the bytes after it within the text are its trail bytes: a stray
// lead byte is one alone, so that it neither takes half of the next character nor hides a C1
// control in what it takes. One cut short by `count` stays whole, for the cut to leave out.
int utf8_bytes_at(const char* text, int at, int count) {
    const int bytes = utf8_character_bytes(static_cast<unsigned char>(text[at]));
    for (int i = 1; i < bytes && at + i < count; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    }
    return bytes;
}

int shift_jis_character_bytes(unsigned char lead) {
    return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
}

int shift_jis_lead_bytes_at(const char* text, int at, int) {
    return shift_jis_character_bytes(static_cast<unsigned char>(text[at]));
}

int whole_prefix(const char* text, int count, int most, int (*bytes_at)(const char*, int, int)) {
    int at = 0;
    while (at < count) {
        const int next = at + bytes_at(text, at, count);
        if (next > most || next > count) {
            break;
        }
        at = next;
    }
    return at;
}

bool is_utf8_c1(const char* text, int at, int count) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const unsigned char next = at + 1 < count ? static_cast<unsigned char>(text[at + 1]) : 0;
    return lead == 0xC2 && next >= 0x80 && next <= 0x9F;
}

// A Shift_JIS pair needs a trail byte; a control byte after a lead byte is a control, not one.
int shift_jis_bytes_at(const char* text, int at, int count) {
    const int bytes = shift_jis_character_bytes(static_cast<unsigned char>(text[at]));
    if (bytes == 2 && (at + 1 >= count || static_cast<unsigned char>(text[at + 1]) < 0x40 ||
                       text[at + 1] == 0x7F)) {
        return 1;
    }
    return bytes;
}

}  // namespace

int utf8_shown(const char* text, int count, char* out, int room) {
    int written = 0;
    for (int at = 0; at < count;) {
        if (is_utf8_c1(text, at, count)) {
            if (written == room) break;
            out[written++] = '?';
            at += 2;
            continue;
        }
        const int bytes = utf8_bytes_at(text, at, count);
        if (written + bytes > room) break;
        // Bytes of a character cut short, or stray ones, pass one by one.
        for (int i = 0; i < bytes && at < count; ++i) {
            out[written++] = shown_byte(text[at++]);
        }
    }
    return written;
}

int shift_jis_shown(const char* text, int count, char* out, int room) {
    int written = 0;
    for (int at = 0; at < count;) {
        const int bytes = shift_jis_bytes_at(text, at, count);
        if (written + bytes > room) break;
        if (bytes == 1) {
            out[written++] =
                static_cast<unsigned char>(text[at]) == 0x80 ? '?' : shown_byte(text[at]);
            ++at;
        } else {
            out[written++] = text[at++];
            out[written++] = text[at++];
        }
    }
    return written;
}

int utf8_whole_prefix(const char* text, int count, int most) {
    return whole_prefix(text, count, most, utf8_bytes_at);
}

int shift_jis_whole_prefix(const char* text, int count, int most) {
    return whole_prefix(text, count, most, shift_jis_lead_bytes_at);
}

int utf8_whole_suffix(const char* text, int count, int most) {
    int from = count > most ? count - most : 0;
    while (from < count && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) {
        ++from;  // not into the middle of a character
    }
    return from;
}

int shift_jis_whole_suffix(const char* text, int count, int most) {
    const int least = count > most ? count - most : 0;
    int at = 0;
    while (at < least) {
        at += shift_jis_bytes_at(text, at, count);
    }
    return at;
}

#pragma once

// The user's own text (an argument, a file's or a port's name) as the program shows it on a
// terminal or in a message.

// A control byte (C0 or DEL) would drive the terminal: it shows as '?'.
inline char shown_byte(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F ? '?' : c;
}

// The first `count` bytes of `text` as shown, into `out`, which has room for `room` bytes;
// returns the bytes written. Every control character of the encoding shows as one '?': C0 and
// DEL, and the C1 controls, which are U+0080 to U+009F (in UTF-8 "\xc2\x80" to "\xc2\x9f";
// "\xc2\x9b" is CSI) and in Shift_JIS the single byte 0x80 (code page 932 reads it as U+0080).
// The rest passes as it stands; a character that does not fit whole is left out with the rest.
int utf8_shown(const char* text, int count, char* out, int room);
int shift_jis_shown(const char* text, int count, char* out, int room);

// How many of the first `count` bytes of `text` make whole characters within `most` bytes, in
// the encoding of the platform's console: UTF-8 on Linux, Shift_JIS on Windows.
int utf8_whole_prefix(const char* text, int count, int most);
int shift_jis_whole_prefix(const char* text, int count, int most);

// Where the shortest tail of `text`'s `count` bytes that is whole characters and no more than
// `most` bytes begins: `count` - `most` or a little after, never inside a character. Shift_JIS
// trail bytes can look like lead bytes, so its characters are found from the start.
int utf8_whole_suffix(const char* text, int count, int most);
int shift_jis_whole_suffix(const char* text, int count, int most);

// The same in the platform console's encoding.
inline int console_shown(const char* text, int count, char* out, int room) {
#ifdef _WIN32
    return shift_jis_shown(text, count, out, room);
#else
    return utf8_shown(text, count, out, room);
#endif
}

inline int console_whole_prefix(const char* text, int count, int most) {
#ifdef _WIN32
    return shift_jis_whole_prefix(text, count, most);
#else
    return utf8_whole_prefix(text, count, most);
#endif
}

inline int console_whole_suffix(const char* text, int count, int most) {
#ifdef _WIN32
    return shift_jis_whole_suffix(text, count, most);
#else
    return utf8_whole_suffix(text, count, most);
#endif
}

#pragma once

// The user's own text (an argument, a file's or a port's name) as the program shows it on a
// terminal or in a message.

// Control bytes would drive the terminal: they show as '?'. Neither encoding's multi-byte
// characters contain any, so the rest passes as it stands.
inline char shown_byte(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F ? '?' : c;
}

// How many of the first `count` bytes of `text` make whole characters within `most` bytes, in
// the encoding of the platform's console: UTF-8 on Linux, Shift_JIS on Windows.
int utf8_whole_prefix(const char* text, int count, int most);
int shift_jis_whole_prefix(const char* text, int count, int most);

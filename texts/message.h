#pragma once

// Text for people built in place, a line or a port's few lines at a time, with no allocation.

constexpr int MESSAGE_BYTES = 2048;

struct Message {
    char text[MESSAGE_BYTES];  // always ends in a NUL: appends stop one byte short
    int length;
};

// `text` as far as it fits.
void append(Message& message, const char* text);

// The user's own text or the system's (an argument, a name, an error), its first `count` bytes
// with their control characters shown safely; with `most`, only the whole characters that fit in
// `most` bytes, then "..." if it was cut.
constexpr int WHOLE = -1;
void append_shown(Message& message, const char* text, int count, int most = WHOLE);

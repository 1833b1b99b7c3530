/*
 * Appends at `length` in a fixed buffer, dropping what does not fit. append writes no NUL, so the
 * message must start zeroed.
 */
#include "texts/message.h"

#include "texts/user_text.h"

void append(Message& message, const char* text) {
    for (const char* c = text; *c != '\0' && message.length < MESSAGE_BYTES - 1; ++c) {
        message.text[message.length++] = *c;
    }
}

void append_shown(Message& message, const char* text, int count, int most) {
    const int kept = most == WHOLE ? count : console_whole_prefix(text, count, most);
    message.length += console_shown(text, kept, message.text + message.length,
                                    MESSAGE_BYTES - 1 - message.length);
    // With WHOLE, `kept` equals `count`, so no dots follow.
    if (kept < count) append(message, "...");
}

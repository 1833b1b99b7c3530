#pragma once

// Names compared as Windows compares them, case folded for the ASCII letters only: the rest of a
// name's bytes stand as they are in either encoding.
inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

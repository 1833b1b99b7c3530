#pragma once

#include <cstdio>

// "output.bmp.<12 hex digits>.tmp" and its terminating zero.
constexpr int TEMPORARY_NAME_BYTES = 28;
// Names tried before giving up; each is new only if no one got there first.
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;

// Creates a new file beside the picture under a name no one can have prepared, and opens it for
// binary writing. An existing file or link at a name is never opened or followed: the next name is
// tried. Returns nullptr when no file could be created; `name` then holds nothing of ours.
std::FILE* create_temporary_file(char (&name)[TEMPORARY_NAME_BYTES]);

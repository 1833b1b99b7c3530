#pragma once

#include <cstdio>

// A path and its terminating zero, as far as the systems take one (PATH_MAX on Linux).
constexpr int TEMPORARY_NAME_BYTES = 4096;
// What the temporary name adds to the picture's: ".<12 hex digits>.tmp".
constexpr int TEMPORARY_SUFFIX_CHARS = 17;
// The longest picture name that leaves room for the suffix.
constexpr int MOST_PICTURE_NAME_CHARS = TEMPORARY_NAME_BYTES - 1 - TEMPORARY_SUFFIX_CHARS;
// Names tried before giving up; each is new only if no one got there first.
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;

// Creates a new file beside `picture` (in its directory: the picture's own name and a suffix)
// under a name no one can have prepared, and opens it for binary writing. An existing file or
// link at a name is never opened or followed: the next name is tried. Returns nullptr when no
// file could be created, or the picture's name is longer than MOST_PICTURE_NAME_CHARS; `name`
// then holds nothing of ours.
std::FILE* create_temporary_file(const char* picture, char (&name)[TEMPORARY_NAME_BYTES]);

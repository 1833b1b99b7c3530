#pragma once

#include <cstdint>
#include <cstdio>

// The platform's part of the temporary file: one source file per platform.

// 48 or more bits that another user cannot guess.
std::uint64_t unpredictable_bits();

// Creates `name` as a new file, failing if anything stands there already (a file, a link, even
// a dangling one), and opens it for binary writing. On failure `exists` tells whether that was
// the reason.
std::FILE* create_new_file(const char* name, bool& exists);

// Puts the file `from` in the place of `to` in one step, replacing any file there.
bool replace_file(const char* from, const char* to);

// True when `name` is a directory (or a link to one): no picture can take its place.
bool names_a_directory(const char* name);

// From now until keep_if_interrupted, the file `name` (kept by pointer: it must stay) is removed
// should Ctrl+C, or a signal to end (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl+C,
// Ctrl+Break or close), end the program; the program then ends as that would have ended it.
void remove_if_interrupted(const char* name);
void keep_if_interrupted();

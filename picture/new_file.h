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

// The file's data on the disk, not only in the system's cache: flushed and synced.
bool sync_file(std::FILE* file);

// The directory that holds `name` synced, so that a rename into it is on the disk; true where
// the system has no such step (Windows: replace_file writes through).
bool sync_directory_of(const char* name);

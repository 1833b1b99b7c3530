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

// What stands at a name, as the rename would meet it: a link is a link, whatever it points to.
enum class Standing {
    NOTHING,  // nothing, or nothing that can be told (the new file's creation then says why)
    FILE,     // a regular file: the one thing a picture replaces
    DIRECTORY,
    CHARACTER_DEVICE,
    BLOCK_DEVICE,
    FIFO,
    SOCKET,
    LINK,
    OTHER,
};
Standing standing_at(const char* name);

// The system's error number for the call of this file that has just failed: errno on Linux,
// GetLastError() on Windows.
int last_system_error();
// The same for a call on a C library stream: on Windows the runtime keeps the system's error of
// its failed write (_doserrno); what GetLastError says by then is its clean-up's.
int last_stream_error();

// From now until keep_if_interrupted, the file `name` (kept by pointer: it must stay) is removed
// should Ctrl+C, or a signal to end (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl+C,
// Ctrl+Break or close), end the program; the program then ends as that would have ended it.
void remove_if_interrupted(const char* name);
void keep_if_interrupted();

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
    DEVICE_NAME,  // Windows: a name the system takes for a device (NUL, COM2.png, aux)
};
Standing standing_at(const char* name);

// Calls `each` with the name of every entry in `directory` ("" for the current one), "." and
// ".." included. False when the directory cannot be read. Takes nothing from the heap.
bool for_each_entry(const char* directory, void (*each)(const char* entry, void* context),
                    void* context);

// The system's error number for a name too long: ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE.
int name_too_long_error();

// The system's error number for the call of this file that has just failed: errno on Linux,
// GetLastError() on Windows.
int last_system_error();
// The same for a call on a C library stream: on Windows the runtime keeps the system's error of
// its failed write (_doserrno); what GetLastError says by then is its clean-up's.
int last_stream_error();

// The file's data on the disk, not only in the system's cache: flushed and synced.
bool sync_file(std::FILE* file);

// The directory that holds `name` synced, so that a rename into it is on the disk; true where
// the system has no such step (Windows: replace_file writes through).
bool sync_directory_of(const char* name);

/*
 * Chooses the names of one run's pictures and remembers those already used. begin_run_names comes
 * first: it resets the shared state and, for a numbered pattern, scans the directory for the first
 * number. run_picture_name then expands the pattern and adds a suffix where needed, but records
 * nothing, so run_name_saved has to follow each save. The state is file-wide and unlocked, so it
 * serves one run at a time.
 */
#include "picture/run_names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "picture/ascii_case.h"
#include "picture/new_file.h"
#include "picture/picture_name.h"

namespace {

const char* pattern = "";
bool varies = false;
long first_number = 1;
// False when the pattern's directory could not be listed (write and search only): then each
// number's name is looked at before it is taken.
bool listed = true;

std::uint64_t saved[MOST_RUN_NAMES];
int saved_count = 0;
bool saved_overflowed = false;

// FNV-1a: two names of one run share a hash by chance once in 2^64.
std::uint64_t name_hash(const char* name) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char* c = name; *c != '\0'; ++c) {
        const char folded = CASE_FOLDS ? ascii_lower(*c) : *c;
        hash = (hash ^ static_cast<unsigned char>(folded)) * 1099511628211ULL;
    }
    return hash;
}

bool saved_by_run(const char* name) {
    const std::uint64_t hash = name_hash(name);
    for (int i = 0; i < saved_count; ++i) {
        if (saved[i] == hash) return true;
    }
    // Once hashes have been dropped, a miss proves nothing, so whatever stands there counts as the
    // run's.
    return saved_overflowed && standing_at(name) != Standing::NOTHING;
}

void take_number(const char* entry, void*) {
    const long number = number_in_name(pattern, entry);
    // Entries may come in any order: 3, 17 and 5 leave 18. The results -1 and 0 never reach
    // first_number, which starts at 1.
    if (number >= first_number) first_number = number + 1;
}

}  // namespace

void begin_run_names(const char* name_pattern) {
    pattern = name_pattern;
    varies = picture_name_varies(name_pattern);
    saved_count = 0;
    saved_overflowed = false;
    first_number = 1;
    listed = true;
    if (!picture_name_numbered(name_pattern)) return;
    char directory[TEMPORARY_NAME_BYTES];
    const int start = file_name_start(name_pattern);
    std::snprintf(directory, sizeof directory, "%.*s", start, name_pattern);
    listed = for_each_entry(directory, take_number, nullptr);
}

long run_first_number() { return first_number; }

bool run_picture_name(long picture, const std::tm& time, char (&name)[TEMPORARY_NAME_BYTES]) {
    if (!expand_picture_name(pattern, first_number + picture - 1, time, name)) return false;
    while (!listed && standing_at(name) != Standing::NOTHING) {
        // Moves the numbers of all later pictures too, so that they keep following on from this
        // one.
        ++first_number;
        if (!expand_picture_name(pattern, first_number + picture - 1, time, name)) return false;
    }
    if (!varies || !saved_by_run(name)) return true;
    char expanded[TEMPORARY_NAME_BYTES];
    // Each try overwrites name, so the suffix is put on a copy of the unsuffixed one; otherwise
    // "-2" would be followed by "-2-3".
    std::memcpy(expanded, name, sizeof expanded);
    for (long suffix = 2;; ++suffix) {
        if (!suffixed_picture_name(expanded, suffix, name)) return false;
        if (!saved_by_run(name) && standing_at(name) == Standing::NOTHING) return true;
    }
}

void run_name_saved(const char* name) {
    // run_picture_name never looks up a name that does not vary.
    if (!varies) return;
    if (saved_count == MOST_RUN_NAMES) {
        saved_overflowed = true;
        return;
    }
    saved[saved_count++] = name_hash(name);
}

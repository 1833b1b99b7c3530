#pragma once

#include "picture/temporary_file.h"
#include "texts/texts.h"

// What a series or a preview saved, said once as it ends: how many pictures, the first name and
// the last. Only for a person at a terminal: where standard error is no terminal, scripts see
// what they always saw, and a single picture stays silent on success.

struct SavedPictures {
    long count;
    bool one_name;  // every picture went under the same name
    char first[TEMPORARY_NAME_BYTES];
    char last[TEMPORARY_NAME_BYTES];
};

// One more picture saved under `name`.
void note_saved(SavedPictures& saved, const char* name);

// The line on standard error, when it is a terminal and anything was saved.
void print_saved(const SavedPictures& saved, const Texts& texts);

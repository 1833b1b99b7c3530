#pragma once

#include <ctime>

#include "picture/temporary_file.h"

// How a run names its pictures so that none is lost: a '#' pattern's numbers begin past the
// highest its directory already holds, so that no picture from before the run is replaced; a
// varying name that gives one this run has already saved under gets the next free suffix
// ("s-120501-2.bmp"), so that no picture of the run replaces another. A plain name keeps
// replacing the one picture, and a time-field name the picture an earlier run left under it.

// The names this run has saved under, kept as 64-bit hashes: past this many, any name where
// something stands is taken for one of the run's, which may cost a suffix but never a picture.
constexpr int MOST_RUN_NAMES = 1 << 16;

// Starts the run's naming for `pattern` (as checked): its directory read once for the numbers
// there (one that cannot be listed: each number's name looked at as it is taken). The pattern
// is kept, not copied: it must outlive the run's naming (argv does).
void begin_run_names(const char* pattern);

// The name of the run's picture `picture` (from 1): the pattern expanded for it and `time`, with
// a suffix where the run has saved under that name already. False, and `name` empty, when the
// name is too long once expanded.
bool run_picture_name(long picture, const std::tm& time, char (&name)[TEMPORARY_NAME_BYTES]);

// A picture saved under `name`: no later one of the run goes there.
void run_name_saved(const char* name);

// The number the pattern's first picture gets: 1, or one past the highest in its directory.
long run_first_number();

#pragma once

#include <ctime>

#include "picture/temporary_file.h"

// A picture's name may be a pattern for a series: in its file name part a run of '#' is the
// picture's number from 1, zero-padded to the run's length and widening past it, and %Y %m %d
// %H %M %S %j the local time (year, month, day, hour, minute, second, day of the year), %% a '%'.

// The name when a series is asked for and none is given.
constexpr const char* SERIES_FILE_NAME = "output-####.bmp";

// Windows takes '\' for a separator as well as '/'.
#ifdef _WIN32
constexpr bool BACKSLASH_SEPARATES = true;
#else
constexpr bool BACKSLASH_SEPARATES = false;
#endif

enum class PictureNameKind {
    PLAIN,          // no '#' and no '%': the name as it is
    PATTERN,        // expanded for each picture
    UNKNOWN_FIELD,  // a '%' that is none of the fields (or ends the name)
    IN_DIRECTORY,   // a '#' or a field in the directory part
};

struct PictureNameCheck {
    PictureNameKind kind;
    int at;  // where the refused '%' or '#' is; 0 for PLAIN and PATTERN
};

PictureNameCheck check_picture_name(const char* name,
                                    bool backslash_separates = BACKSLASH_SEPARATES);

// Whether the name can give a picture a name that the last did not: it has a '#' or a time field
// (%% alone gives the same name each time).
bool picture_name_varies(const char* name);

// The name of picture `number` (from 1) of a checked pattern, with its fields from `time`. False,
// and `expanded` empty, when the result would be longer than MOST_PICTURE_NAME_CHARS or the
// pattern holds an unknown field.
bool expand_picture_name(const char* pattern, long number, const std::tm& time,
                         char (&expanded)[TEMPORARY_NAME_BYTES]);

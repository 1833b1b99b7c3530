#pragma once

#include <ctime>

#include "picture/picture_format.h"
#include "picture/temporary_file.h"

// A picture's name may be a pattern for a series: in its file name part (only there: the
// directory part is taken as it stands) a run of '#' is the picture's number, zero-padded to the
// run's length and widening past it, and %Y %m %d %H %M %S %j the local time (year, month, day,
// hour, minute, second, day of the year), %% a '%'.

// The name when a series is asked for and none is given.
constexpr const char* SERIES_FILE_NAME = "output-####.bmp";

// Windows takes '\' for a separator as well as '/', and names that differ only in case for one.
#ifdef _WIN32
constexpr bool BACKSLASH_SEPARATES = true;
constexpr bool CASE_FOLDS = true;
#else
constexpr bool BACKSLASH_SEPARATES = false;
constexpr bool CASE_FOLDS = false;
#endif

// The name when none is given: output.bmp, output-####.bmp for a series, with .png for PNG.
const char* default_picture_name(bool series, PictureFormat format);

// Where the file name part begins: after the last separator.
int file_name_start(const char* name, bool backslash_separates = BACKSLASH_SEPARATES);

enum class PictureNameKind {
    PLAIN,          // no '#' and no '%': the name as it is
    PATTERN,        // expanded for each picture
    UNKNOWN_FIELD,  // a '%' in the file name part that is none of the fields (or ends it)
};

struct PictureNameCheck {
    PictureNameKind kind;
    int at;  // where the refused '%' or '#' is; 0 for PLAIN and PATTERN
};

PictureNameCheck check_picture_name(const char* name,
                                    bool backslash_separates = BACKSLASH_SEPARATES);

// Whether the name can give a picture a name that the last did not: it has a '#' or a time field
// (%% alone gives the same name each time).
bool picture_name_varies(const char* name, bool backslash_separates = BACKSLASH_SEPARATES);

// Whether the pattern's file name part has a run of '#'.
bool picture_name_numbered(const char* name, bool backslash_separates = BACKSLASH_SEPARATES);

// The name of picture `number` (from 1) of a checked pattern, with its fields from `time`. False,
// and `expanded` empty, when the result would be longer than MOST_PICTURE_NAME_CHARS or the
// pattern holds an unknown field.
bool expand_picture_name(const char* pattern, long number, const std::tm& time,
                         char (&expanded)[TEMPORARY_NAME_BYTES],
                         bool backslash_separates = BACKSLASH_SEPARATES);

// The number that `entry`, a name found in the pattern's directory, holds in the place of the
// file name part's '#' runs (all runs the same number, as expansion gives them), each time field
// taken for any digits of its width: -1 when the pattern could not have given that name, 0 when
// it gives it without a '#'. Numbers past MOST_NAME_NUMBER are no pattern's: so that the next,
// with a run's MOST_FRAMES pictures after it, still fits a long on Windows (32 bits).
constexpr long MOST_NAME_NUMBER = 999999999L;
long number_in_name(const char* pattern, const char* entry,
                    bool backslash_separates = BACKSLASH_SEPARATES, bool case_folds = CASE_FOLDS);

// `name` with "-<suffix>" before the file name part's extension (the last '.', unless it begins
// the part), or at its end where there is none: "s-120501.bmp", 2 gives "s-120501-2.bmp". False,
// and `suffixed` empty, past MOST_PICTURE_NAME_CHARS.
bool suffixed_picture_name(const char* name, long suffix, char (&suffixed)[TEMPORARY_NAME_BYTES],
                           bool backslash_separates = BACKSLASH_SEPARATES);

#pragma once

#include "picture/picture_format.h"

// What the command line asks for, read by the C library's getopt_long (glibc's, mingw-w64's) as
// the system's other tools read theirs. Reading it opens nothing and allocates nothing: the record
// points into the arguments.

enum class Action { CAPTURE, SHOW_HELP, SHOW_VERSION, LIST_PORTS, REFUSE };

// Why the arguments were refused.
enum class ArgumentFault {
    NONE,
    UNKNOWN_OPTION,      // "-x", "--x", "--help=yes"
    AMBIGUOUS_OPTION,    // "--x" where more than one long option begins with "x"
    MISSING_VALUE,       // "-o" last, or "--output=" with nothing after it
    REPEATED_OPTION,     // a second -o or -p
    STRAY_ARGUMENT,      // a word that is no option, or the value of none
    NAME_TOO_LONG,       // a picture name with no room left for its temporary file's suffix
    BAD_SECONDS,         // --timeout's value is no whole number from 1 to MOST_TIMEOUT_SECONDS
    BAD_FRAMES,          // --frames's value is no whole number from 0 to MOST_FRAMES
    BAD_EVERY,           // --every's value is no number of seconds from 0.001 to MOST_EVERY_SECONDS
    BAD_FORMAT,          // --format's value is neither png nor bmp
    FORMAT_NOT_NAME,     // --format names one format, the picture's name ends in the other's ending
    NAME_FIELD,          // a '%' in the picture's file name that is none of the fields
    FORMAT_NOT_WRITTEN,  // the picture's name ends as an image format not written (".jpg")
    NOT_ALONE,           // -l, -h or -V with any other argument: each is the whole command line
    // Not the arguments' own fault, but known before anything is opened (run/run_capture.cpp):
    OUTPUT_IS_TERMINAL,  // -o - with standard output on a terminal
    OUTPUT_WAS_CLOSED,   // -o - with standard output closed as the program started
    PREVIEW_PIPED,       // --preview with -o -: a preview saves only what it shows, to a file
    BAD_SERVE,           // --serve's value is no [HOST:]PORT (serve/serve_address.h)
    SERVE_WITH_PREVIEW,  // --serve with --preview: the preview holds the terminal and its keys
};

// Longer than anyone waits at a terminal; small enough that the milliseconds fit any clock.
constexpr int MOST_TIMEOUT_SECONDS = 1000000;
// More pictures than a run ever takes, and a number that any picture name's '#' run can hold.
constexpr long MOST_FRAMES = 100000000;
constexpr int MOST_EVERY_SECONDS = 1000000;

struct Options {
    Action action;
    const char* picture;  // -o: the file to write in place of output.bmp; null when not given
    const char* port;     // -p: the port, named as CAPTURE_PORT names one; null when not given
    const char* timeout;  // --timeout as given; null when not given
    int timeout_seconds;  // its value; 0 when not given: the capture waits as long as it takes
    ArgumentFault fault;
    const char* culprit;  // the argument that was wrong, for showing; null when there is none
    int culprit_chars;    // how much of it names the option: "--output" of "--output="
    const char* frames = nullptr;  // --frames as given; null when not given
    long frame_count = 1;          // its value: the pictures of the run, 0 until stopped
    const char* every = nullptr;   // --every as given; null when not given
    long long every_ms = 0;        // its value: 0 when each picture follows the last at once
    const char* format = nullptr;  // --format as given; null when not given
    // What the pictures are written as: --format's, else the name's ending's (bitmap by default).
    PictureFormat picture_format = PictureFormat::BMP;
    bool preview = false;         // --preview: the pictures drawn on the terminal as they come in
    const char* serve = nullptr;  // --serve as given ([HOST:]PORT); null when not given
};

// Reads argv[1] to argv[argc - 1] from left to right: "-oFILE", "-o FILE", "--output=FILE",
// "--output FILE", a long option's unambiguous prefix, short options grouped. The first word that
// is no option ends the options ("--" too), and is refused: the program takes none. -h/--help,
// -V/--version and -l/--list-ports stand alone: with any other argument, before or after, the
// later of the two is refused (NOT_ALONE), as any other fault is. The first fault decides and
// ends the reading. --every without --frames is a series until stopped. `slash_help`: "/?" alone
// asks for the help too, as Windows programs take it. Can be called again: getopt's state is reset
// each time.
Options parse_options(int argc, const char* const* argv, bool slash_help);

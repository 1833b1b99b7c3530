#pragma once

// What each platform's preview terminal gives terminal/preview_terminal.cpp, which keeps whether
// the terminal is entered and whether it is given back for a stop; and the sequences both write.

#include "terminal/preview_terminal.h"

// The alternate screen (where xterm saves the cursor first), cleared in the default colours,
// the cursor hidden; and back.
constexpr char TAKE_SCREEN[] = "\x1b[?1049h\x1b[0m\x1b[2J\x1b[?25l";
constexpr char GIVE_SCREEN_BACK[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char FRAME_START[] = "\x1b[H";
static_assert(TERMINAL_ROWS_NEEDED == 37, "the status line's place is the row under the cells");
constexpr char LINE_START[] = "\x1b[0m\x1b[37;1H";
constexpr char LINE_REST_ERASED[] = "\x1b[K";

// The terminal's modes as they are now, kept for take_preview_terminal and
// give_preview_terminal_back. False when they cannot be read.
bool save_preview_modes();

// The preview's modes made from the saved ones, then the alternate screen. False, with nothing
// changed, when the modes cannot be set.
bool take_preview_terminal();

// The saved modes and the main screen again. It may run in a signal handler: on POSIX only
// write and tcsetattr.
void give_preview_terminal_back();

// Entered and not given back for a stop: keys can be read and frames drawn.
bool preview_terminal_taken();

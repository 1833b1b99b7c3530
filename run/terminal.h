#pragma once

// Standard error as a person sees it, for the status line: one implementation per platform, or a
// scripted one in the tests.

// True when standard error is a terminal (on Windows, a console window), where a person reads it.
bool error_is_terminal();

// Writes `count` bytes to standard error in one piece, so that a console converts a whole line at
// once. Failures are ignored: the status line is only a courtesy.
void write_to_error(const char* bytes, int count);

// A clock in milliseconds from an arbitrary start, read only when a redraw is due for a look.
long long terminal_clock_ms();

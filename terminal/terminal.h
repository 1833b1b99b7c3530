#pragma once

// Standard error and output as a person sees them: one implementation per platform, or a
// scripted one in the tests. On a Windows console the text goes as wide characters, converted
// from the messages' code page, so that it reads right whatever the console's own code page is.

// True when standard error is a terminal (on Windows, a console window), where a person reads it.
bool error_is_terminal();

// Writes `count` bytes to standard error in one piece, so that a console converts a whole line at
// once. Failures are ignored: the status line is only a courtesy.
void write_to_error(const char* bytes, int count);

// Text for a person, through the C library's streams (which end lines as the platform does) when
// it does not go to a console.
void print_to_output(const char* text);
void print_to_error(const char* text);

// A clock in milliseconds from an arbitrary start, read only when a redraw is due for a look.
long long terminal_clock_ms();
// Sleeps about `ms` on that clock, or less when a signal comes.
void terminal_sleep_ms(int ms);

// Standard output for -o -, which takes the picture's bytes there.
// Closed as the program started, before it opened anything (read before main runs).
bool standard_output_was_closed();
// A terminal (on Windows a console, which GetConsoleMode finds; _isatty takes NUL for one).
bool output_is_terminal();
// Ready for a picture's bytes: on Windows, binary mode.
void output_for_bytes();
// `system_error` says the reader of standard output's pipe has gone.
bool is_broken_pipe(int system_error);
// Has the run end as a broken pipe ends a pipeline's tools, once the port is given back: by
// SIGPIPE with its default action, at the run's end. Windows has no such signal: nothing there.
void end_by_broken_pipe();

// The system's own words for error number `error` (errno on Linux, GetLastError() on Windows),
// with no line end; valid until the next call.
const char* system_error_text(int error);

#pragma once

constexpr int EXIT_CAPTURED = 0;
constexpr int EXIT_FAILED = -1;
// The help or the version was shown.
constexpr int EXIT_ANSWERED = 0;
// The arguments were refused; nothing was opened.
constexpr int EXIT_REFUSED = 2;
// --timeout: the device did not start in time; no picture was written.
constexpr int EXIT_TIMED_OUT = 3;

// The program: reads the arguments, and unless they ask for the help, the version or the port
// list, or are refused, makes one whole capture: port, frame, the picture's file, port released.
// Returns the exit status.
int run_capture(int argc, const char* const* argv);

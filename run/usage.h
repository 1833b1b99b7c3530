#pragma once

#include "run/options.h"
#include "texts/texts.h"

// What the program says about its command line.

// The help, on standard output; false when it could not be written there (a full disk).
bool print_help(const Texts& texts);

// "capture" and the version, the licence and the ways this build can reach the lines, on
// standard output; false as print_help.
bool print_version(const Texts& texts);

// One line on standard error: what was wrong with the arguments, naming the one at fault, and
// the way to the help.
void print_refusal(const Options& options, const Texts& texts);

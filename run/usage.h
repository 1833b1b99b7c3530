#pragma once

#include "run/options.h"
#include "run/texts.h"

// What the program says about its command line.

// The help, on standard output.
void print_help(const Texts& texts);

// "capture" and the version, on standard output.
void print_version();

// One line on standard error: what was wrong with the arguments, naming the one at fault, and
// the way to the help.
void print_refusal(const Options& options, const Texts& texts);

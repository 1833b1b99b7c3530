#pragma once

#include "common/frame.h"
#include "texts/texts.h"

// --serve from the run's side: the address bound before anything else is opened, the line that
// says to whom it is open, and the state and each picture handed to the server (serve/serve.h)
// as the run goes. The server stops with the run's end, whatever ends it.

// Binds the address given (already checked as the command line was read) and says so on
// standard error; false, with the address and the reason said there, when it cannot be had.
bool served_run_start(const char* given, const Texts& texts);

// The run's port and way (the way in English: the page is), its pictures (0: until stopped) and
// pace.
void served_run_state(const char* port, const char* way, long count, long long every_ms);
// A warning said on standard error, without its "capture: ", for the page too.
void served_run_warning(const char* text, const Texts& texts);
// The picture just come in, numbered from 1.
void served_run_picture(const FrameBuffer& frame, long number);

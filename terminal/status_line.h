#pragma once

#include "link/frame_capture.h"
#include "texts/texts.h"

// One line of status on standard error for a person at a terminal, rewritten in place: waiting for
// the device, then how much of the picture is in. Nothing at all is written when standard error is
// not a terminal, so scripts see only the messages on standard output.

// Shows that the capture waits for the device on `port`, reached the `way` named (the user's own
// text, cut and shown safely), and for how long. Returns the progress report for capture_frame, or
// null when standard error is not a terminal and there is no line to keep.
ProgressReport status_line_begin(const char* port, const char* way, const Texts& texts);

// After this long without a start signal the waiting line says what to look at.
constexpr long long STATUS_HINT_MS = 10000;

// While the capture hunts for the start signal: the waiting line's time moves on, redrawn only
// when its second does. Nothing where no line is kept.
void status_line_tick();

// In a series, the lines say which picture is coming in: `number` of `count` (0: no end). With
// number 0, for a run of one picture, they stay as they always were.
void status_line_picture(long number, long count);

// While a series waits for its next picture's time: which picture begins, and in how long. Shown
// where the line is kept, after status_line_begin; redrawn only when the second shown moves.
void status_line_next(long long ms_left);

// Names `way` from now on where the line is kept (standard error a terminal): the line waiting
// for the device is drawn again with it. For a way that changed after the start.
void status_line_way(const char* way);

// Shows how much of the picture is in, the time since the frame began and the time it will
// likely take yet, at the pace so far; redrawn only when the percentage moves, and a few times
// a second at most.
void status_line_progress(int bytes_stored);

// "m:ss", or "h:mm:ss" from an hour on, into `text`; returns its length.
int clock_text(long long ms, char (&text)[16]);

// Erases the line and leaves the cursor where the line began; nothing when none was shown.
void status_line_end();

// Columns that text takes on a terminal, counted as the console's encoding has it: full-width
// characters take two. Erring high only adds spaces.
int utf8_columns(const char* text);
int shift_jis_columns(const char* text);

#pragma once

#include "common/frame.h"
#include "link/frame_capture.h"
#include "texts/texts.h"

// The live preview while a run goes on: the terminal taken, each frame drawn as it comes in with
// the line under it, and the keys and Ctrl+Z seen from the capture's own watch, between two
// pulses, so that the clock never waits on the terminal in the middle of a pulse.

// How often the watch looks at the keys: often enough for a key to feel at once, seldom enough
// that the hunt's bits pay nothing for it.
constexpr long long PREVIEW_LOOK_MS = 40;
// The pace is measured over this many of the last pictures.
constexpr int PREVIEW_PACE_PICTURES = 8;

// Saves the frame on the screen, as the run names and writes its pictures; false when it could
// not be saved (the run then ends as a failed write).
using PreviewSave = bool (*)(const FrameBuffer& frame);

// Takes the terminal (registered with the run's end, and Ctrl+Z taken as a request to stop) and
// shows the line waiting on `way`. False, with nothing taken, when the terminal's modes cannot
// be set.
bool preview_start(const char* way, bool true_colour, PreviewSave save, const Texts& texts);

// The way from now on, for a way that changed after the start.
void preview_way(const char* way);

// For capture_frame: the hunt's watch and the frame's (false once q or Esc has come, or a save
// failed), and the report of progress. Each looks at the keys and at a request to stop.
bool preview_keep_hunting();
bool preview_keep_capturing();
void preview_progress(int bytes_stored);

// A whole frame in: drawn over the last, the pace counted. Then waiting for the next.
void preview_show(const FrameBuffer& frame);

// Between frames, as the watch does: false once the run is to end (q, Esc, a failed save).
bool preview_look();

// While a paced preview waits for its next picture's time: the line says which picture begins,
// and in how long, redrawn only when the second shown moves; 0 or less: its time has come.
void preview_next(long long ms_left);

// q or Esc ended the run; a save failed.
bool preview_quit();
bool preview_save_failed();

// The main screen back, the terminal's modes as they were; then the run's own lines can follow.
void preview_end();

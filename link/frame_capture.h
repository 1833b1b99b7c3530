#pragma once

#include "common/frame.h"

constexpr int SYNC_ONES = 100;
constexpr int SYNC_ZEROS = 65;
constexpr int SKIP_BITS = 16;

// Picture bytes between two reports of progress: about one per cent of the frame.
constexpr int PROGRESS_STEP_BYTES = 128;

// Told how many picture bytes are in: 0 when the picture starts, then every PROGRESS_STEP_BYTES.
using ProgressReport = void (*)(int bytes_stored);

// Asked before each bit of the hunt for the start pattern whether to go on hunting; false gives up.
using HuntWatch = bool (*)();

// Blocks until one whole frame has been read from the port. False, at once, when the port is
// lost: the frame is then incomplete. A port that restarts its stream sends the capture back to
// the idle hunt while it hunts, and counts as lost after the gap. `progress`, if given, hears how
// far the picture has come. `keep_hunting`, if given, can end the hunt: false then too, and the
// caller, whose watch it is, knows why. Once the gap is found nothing ends the frame but the port,
// or a signal recorded by the run's end, which ends the capture in any phase.
bool capture_frame(FrameBuffer& frame, ProgressReport progress = nullptr,
                   HuntWatch keep_hunting = nullptr);

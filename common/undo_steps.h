#pragma once

#include "common/run_end.h"

// The run's end's list of what is still to undo, for both platforms' finish (run_end.h registers
// into it).

// Each step still registered, the last registered first; the list is empty afterwards.
void undo_steps_run();

/*
 * Keeps the steps still to undo as a stack in a fixed array, where step_count marks the end of the
 * live entries.
 */
#include "common/undo_steps.h"

namespace {

struct Step {
    UndoStep undo;
    void* what;
};

Step steps[MOST_UNDO_STEPS];
int step_count = 0;

}  // namespace

void run_end_register(UndoStep undo, void* what) {
    if (step_count < MOST_UNDO_STEPS) steps[step_count++] = Step{undo, what};
}

void run_end_unregister(UndoStep undo, void* what) {
    for (int i = step_count - 1; i >= 0; --i) {
        if (steps[i].undo != undo || steps[i].what != what) continue;
        for (int j = i + 1; j < step_count; ++j) steps[j - 1] = steps[j];
        --step_count;
        return;
    }
}

void undo_steps_run() {
    while (step_count > 0) {
        // Taken off the list before it runs, so a step that unregisters itself finds its entry
        // already gone.
        const Step step = steps[--step_count];
        step.undo(step.what);
    }
}

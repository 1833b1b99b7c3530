/*
 * Two flags make three states (out, taken, suspended), and each call touches the terminal, through
 * the platform's functions, only from a state it fits.
 */
#include "terminal/preview_terminal.h"

#include "terminal/preview_terminal_platform.h"

namespace {

// From the first enter to leave; `suspended` while the terminal is given back for a stop.
bool entered = false;
bool suspended = false;

}  // namespace

bool preview_terminal_taken() { return entered && !suspended; }

bool enter_preview_terminal() {
    if (entered) {
        return true;
    }
    // Saved first, since the take builds its modes from the saved ones.
    if (!save_preview_modes() || !take_preview_terminal()) {
        return false;
    }
    entered = true;
    suspended = false;
    return true;
}

void leave_preview_terminal() {
    // While suspended it is already given back, so only the flags change.
    if (entered && !suspended) {
        give_preview_terminal_back();
    }
    entered = false;
    suspended = false;
}

void undo_preview_terminal(void*) { leave_preview_terminal(); }

void suspend_preview_terminal() {
    if (entered && !suspended) {
        give_preview_terminal_back();
        suspended = true;
    }
}

bool resume_preview_terminal() {
    // A failed take keeps `suspended` set, so resume can be tried again.
    if (!entered || !suspended || !take_preview_terminal()) {
        return false;
    }
    suspended = false;
    return true;
}

bool retake_preview_terminal() { return entered && !suspended && take_preview_terminal(); }

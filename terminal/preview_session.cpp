#include "terminal/preview_session.h"

#include <cstring>

#include "common/run_end.h"
#include "terminal/preview_line.h"
#include "terminal/preview_screen.h"
#include "terminal/preview_terminal.h"
#include "terminal/terminal.h"

namespace {

const Texts* texts = &ENGLISH_TEXTS;
PreviewSave save_shown = nullptr;
PreviewColours colours = PreviewColours::PALETTE_256;
bool started = false;

// The frame on the screen, kept for a save and for a redraw after a stop.
FrameBuffer shown;
bool have_shown = false;
char screen[PREVIEW_SCREEN_BYTES];
int screen_length = 0;
// A write cut short leaves the screen half drawn: the next draws it whole.
bool screen_stale = false;

PreviewLineState line_state{PreviewPhase::WAITING, 0, 0, 0, 0, ""};
long pictures = 0;
long long last_look_ms = 0;
// When the last pictures came in, the latest at done_at[(done_count - 1) % size].
long long done_at[PREVIEW_PACE_PICTURES];
long done_count = 0;

bool quit = false;
bool save_failed = false;

void draw(bool whole) {
    char line[PREVIEW_LINE_BYTES];
    const int length = compose_preview_line(line_state, *texts, line);
    const bool frame = (whole || screen_stale) && have_shown;
    screen_stale = !write_preview(screen, frame ? screen_length : 0, line, length);
}

// Ctrl+Z: the terminal given back, the program stopped between two pulses (RTS low), and the
// preview drawn again when it goes on.
void stop_if_asked() {
    if (run_end_stop_requested()) {
        suspend_preview_terminal();
        run_end_stop();
        resume_preview_terminal();
        draw(true);
    }
    // Stopped from outside (kill -STOP): the shell took the terminal back with its own modes,
    // and may have written on the screen.
    if (run_end_continued()) {
        retake_preview_terminal();
        draw(true);
    }
}

bool take_keys() {
    for (;;) {
        const PreviewKey key = poll_preview_key();
        if (key == PreviewKey::NONE) return true;
        if (key == PreviewKey::QUIT) {
            quit = true;
            return false;
        }
        if (!have_shown) continue;  // nothing on the screen to save yet
        if (!save_shown(shown)) {
            save_failed = true;
            return false;
        }
        ++line_state.saves;
        draw(false);
    }
}

bool look(bool now) {
    if (quit || save_failed) return false;
    stop_if_asked();
    const long long at = terminal_clock_ms();
    if (!now && at - last_look_ms < PREVIEW_LOOK_MS) return true;
    last_look_ms = at;
    return take_keys();
}

}  // namespace

bool preview_start(const char* way, bool true_colour, PreviewSave save, const Texts& with) {
    // Stops taken first: a Ctrl+Z from here on is a request the first look sees, never a stop
    // with the terminal in the preview's modes.
    run_end_take_stops(true);
    if (!enter_preview_terminal()) {
        run_end_take_stops(false);
        return false;
    }
    run_end_register(undo_preview_terminal, nullptr);
    started = true;
    texts = &with;
    save_shown = save;
    colours = true_colour ? PreviewColours::TRUE_COLOUR : PreviewColours::PALETTE_256;
    have_shown = false;
    screen_stale = false;
    pictures = 0;
    done_count = 0;
    quit = false;
    save_failed = false;
    line_state = PreviewLineState{PreviewPhase::WAITING, 0, 0, 0, 0, way};
    last_look_ms = terminal_clock_ms();
    draw(false);
    return true;
}

void preview_way(const char* way) {
    line_state.way = way;
    draw(false);
}

bool preview_keep_hunting() { return look(false); }

bool preview_keep_capturing() { return look(false); }

void preview_progress(int bytes_stored) {
    const int percent = static_cast<int>(static_cast<long>(bytes_stored) * 100 / FRAME_BYTES);
    if (line_state.phase == PreviewPhase::RECEIVING && percent == line_state.percent) return;
    line_state.phase = PreviewPhase::RECEIVING;
    line_state.picture = pictures + 1;
    line_state.percent = percent;
    draw(false);
}

void preview_show(const FrameBuffer& frame) {
    std::memcpy(shown.bytes, frame.bytes, sizeof shown.bytes);
    have_shown = true;
    screen_length = render_preview(shown, colours, 1, screen);
    ++pictures;
    const long long now = terminal_clock_ms();
    done_at[done_count % PREVIEW_PACE_PICTURES] = now;
    ++done_count;
    if (done_count >= 2) {
        const long spans =
            done_count < PREVIEW_PACE_PICTURES ? done_count - 1 : PREVIEW_PACE_PICTURES - 1;
        const long long oldest = done_at[(done_count - 1 - spans) % PREVIEW_PACE_PICTURES];
        const long long period = (now - oldest) / spans;
        line_state.period_ms = period > 0 ? static_cast<long>(period) : 1;
    }
    line_state.phase = PreviewPhase::WAITING;
    draw(true);
}

bool preview_look() { return look(true); }

void preview_next(long long ms_left) {
    if (ms_left <= 0) {
        // Its time has come: the line waits for it as for any picture.
        if (line_state.phase != PreviewPhase::PAUSED) return;
        line_state.phase = PreviewPhase::WAITING;
        draw(false);
        return;
    }
    const long long seconds = (ms_left + 999) / 1000;
    if (line_state.phase == PreviewPhase::PAUSED && (line_state.next_ms + 999) / 1000 == seconds) {
        return;
    }
    line_state.phase = PreviewPhase::PAUSED;
    line_state.picture = pictures + 1;
    line_state.next_ms = ms_left;
    draw(false);
}

bool preview_quit() { return quit; }

bool preview_save_failed() { return save_failed; }

void preview_end() {
    if (!started) return;
    started = false;
    leave_preview_terminal();
    run_end_unregister(undo_preview_terminal, nullptr);
    run_end_take_stops(false);
}

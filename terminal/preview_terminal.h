#pragma once

// The live preview's terminal: standard error's screen, taken into its alternate screen with the
// cursor hidden, and standard input's keys, read one at a time without echo. One source per
// platform under one for whether it is entered (terminal/preview_terminal.cpp); the state saved at
// the start is the process's own (there is one terminal), so these are plain functions. Apart from
// terminal/terminal.h, which the tests replace with a scripted one.

#include "common/frame.h"

// What the preview draws: a half-block cell for each two of the picture's pixels one above the
// other (96 x 36), and the status line's place under them.
constexpr int TERMINAL_COLUMNS_NEEDED = FRAME_WIDTH;
constexpr int TERMINAL_ROWS_NEEDED = FRAME_HEIGHT / 2 + 1;

enum class PreviewRefusal {
    NONE,
    NOT_A_TERMINAL,       // standard input or standard error is no terminal (no console)
    TOO_SMALL,            // fewer than TERMINAL_COLUMNS_NEEDED x TERMINAL_ROWS_NEEDED cells
    NO_VIRTUAL_TERMINAL,  // a Windows console that takes no escape sequences
};

struct PreviewCheck {
    PreviewRefusal refusal;
    // Standard error's window, in cells; 0 x 0 where it has none.
    int columns;
    int rows;
    // 24-bit colour where the terminal announces it; else the nearest of the 256 colours.
    bool true_colour;
};

// Whether a preview can be had, and if not why. Leaves the terminal as it was.
PreviewCheck check_preview_terminal();

// The alternate screen, cleared, the cursor hidden; keys one at a time without echo, Ctrl+C and
// Ctrl+Z still signals. The modes as they were are saved for leave_preview_terminal. False, with
// nothing changed, when the terminal's modes cannot be read or set.
bool enter_preview_terminal();

// Everything as enter_preview_terminal found it: the modes, the main screen and its text, the
// cursor shown. Does nothing when not entered, so it can be called twice; on POSIX it needs only
// write and tcsetattr.
void leave_preview_terminal();

// The same, with the signature of an undo step: `unused` is ignored.
void undo_preview_terminal(void* unused);

// Around a stop (Ctrl+Z): suspend is leave's effect, the saved modes kept; resume takes the
// terminal again from those modes. True when resumed: the screen is blank, and the whole frame
// must be drawn again. Each does nothing out of turn.
void suspend_preview_terminal();
bool resume_preview_terminal();

// After a stop the program did not make (kill -STOP, then a shell's fg): the shell has put its
// own modes back meanwhile, and written on the screen. The preview's modes made again from the
// saved ones, and the screen cleared; true when so, and the whole frame must be drawn again.
bool retake_preview_terminal();

enum class PreviewKey { NONE, SAVE, QUIT };

// A key already typed, without waiting: Enter or space saves, q or a lone Esc quits, anything
// else (an arrow key's escape sequence too) is no key. Keys typed together come one a call. An
// Esc with nothing after it is taken alone only once nothing has followed for
// PREVIEW_ESC_ALONE_MS, the only wait here.
constexpr int PREVIEW_ESC_ALONE_MS = 100;
PreviewKey poll_preview_key();

// The frame, drawn from the top left cell, and the status line's place under it, in one write
// where it fits: `frame` is the renderer's UTF-8 (`frame_count` 0 leaves the frame as it is),
// `line` the status line in the messages' encoding (Shift_JIS on Windows) with no line end,
// written from the line's start with the colours reset and the rest of the line erased. False
// when not all of it went out (a signal cut the write short, the terminal gone): the next frame
// draws whole again.
bool write_preview(const char* frame, int frame_count, const char* line, int line_count);

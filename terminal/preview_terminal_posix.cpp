#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include "common/run_end.h"
#include "terminal/preview_terminal.h"
#include "terminal/preview_terminal_platform.h"
#include "terminal/terminal_write.h"

namespace {

constexpr char ESC = '\x1b';
// A write cut short by a signal is tried again this often, and not at all once a signal that
// ends the run is recorded (terminal_write then never waits either).
constexpr int WRITE_TRIES = 3;
// More than a burst of typing between two looks, an escape sequence included.
constexpr int TYPED_BYTES = 64;

// The modes as the first enter found them.
termios saved_modes;
// Bytes read and not yet taken as keys.
char typed[TYPED_BYTES];
int typed_count = 0;

bool write_pieces(iovec* piece, int pieces) {
    int tries = 0;
    while (pieces > 0) {
        const ssize_t written = terminal_write(STDERR_FILENO, piece, pieces);
        if (written < 0 && errno == EINTR && run_end_signal() == 0 && ++tries < WRITE_TRIES) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        size_t left = static_cast<size_t>(written);
        while (pieces > 0 && left >= piece->iov_len) {
            left -= piece->iov_len;
            ++piece;
            --pieces;
        }
        if (pieces > 0) {
            piece->iov_base = static_cast<char*>(piece->iov_base) + left;
            piece->iov_len -= left;
        }
    }
    return true;
}

void add_piece(iovec* pieces, int& count, const char* bytes, size_t length) {
    pieces[count].iov_base = const_cast<char*>(bytes);
    pieces[count].iov_len = length;
    ++count;
}

bool write_text(const char* text, size_t length) {
    iovec piece{const_cast<char*>(text), length};
    return write_pieces(&piece, 1);
}

// Reads what has been typed onto `typed`, waiting up to `wait_ms` for it to come. Polled first
// even for no wait: with modes that someone else set (a shell's, after a stop from outside), a
// read would wait for a whole line.
void read_typed(int wait_ms) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, wait_ms) <= 0 || (input.revents & POLLIN) == 0) {
        return;
    }
    const ssize_t got =
        read(STDIN_FILENO, typed + typed_count, static_cast<size_t>(TYPED_BYTES - typed_count));
    if (got > 0) {
        typed_count += static_cast<int>(got);
    }
}

// The length of the escape sequence at the start of `bytes` (an Esc), or 0 while it is not yet
// whole: CSI (an arrow, a function key), SS3 (an arrow in the keypad's mode), or Alt and a key.
int sequence_length(const char* bytes, int count) {
    if (count < 2) {
        return 0;
    }
    if (bytes[1] == '[') {
        for (int at = 2; at < count; ++at) {
            const unsigned char byte = static_cast<unsigned char>(bytes[at]);
            if (byte >= 0x40 && byte <= 0x7E) {
                return at + 1;
            }
            if (byte < 0x20 || byte > 0x3F) {
                return at;  // not a sequence after all: it ends before this byte
            }
        }
        return 0;
    }
    if (bytes[1] == 'O') {
        return count >= 3 ? 3 : 0;
    }
    return 2;
}

void drop_typed(int count) {
    typed_count -= count;
    memmove(typed, typed + count, static_cast<size_t>(typed_count));
}

}  // namespace

PreviewCheck check_preview_terminal() {
    PreviewCheck check{PreviewRefusal::NONE, 0, 0, false};
    const char* colours = getenv("COLORTERM");
    check.true_colour =
        colours != nullptr && (strcmp(colours, "truecolor") == 0 || strcmp(colours, "24bit") == 0);
    if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) {
        check.refusal = PreviewRefusal::NOT_A_TERMINAL;
        return check;
    }
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
        check.columns = size.ws_col;
        check.rows = size.ws_row;
    }
    if (check.columns < TERMINAL_COLUMNS_NEEDED || check.rows < TERMINAL_ROWS_NEEDED) {
        check.refusal = PreviewRefusal::TOO_SMALL;
    }
    return check;
}

bool save_preview_modes() { return tcgetattr(STDIN_FILENO, &saved_modes) == 0; }

// Keys one at a time, no echo, a read that never waits; ISIG kept, so Ctrl+C and Ctrl+Z stay
// signals for the run's end.
bool take_preview_terminal() {
    termios modes = saved_modes;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) {
        return false;
    }
    typed_count = 0;
    write_text(TAKE_SCREEN, sizeof TAKE_SCREEN - 1);
    return true;
}

// The modes first: a terminal stopped by Ctrl+S may never take the screen's sequence.
void give_preview_terminal_back() {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    write_text(GIVE_SCREEN_BACK, sizeof GIVE_SCREEN_BACK - 1);
    typed_count = 0;
}

PreviewKey poll_preview_key() {
    if (!preview_terminal_taken()) {
        return PreviewKey::NONE;  // a read would wait for a whole line
    }
    read_typed(0);
    while (typed_count > 0) {
        PreviewKey key = PreviewKey::NONE;
        int used = 1;
        const char first = typed[0];
        if (first == '\r' || first == '\n' || first == ' ') {
            key = PreviewKey::SAVE;
        } else if (first == 'q') {
            key = PreviewKey::QUIT;
        } else if (first == ESC) {
            if (typed_count == 1) {
                read_typed(PREVIEW_ESC_ALONE_MS);
            }
            if (typed_count == 1 || typed[1] == ESC) {
                key = PreviewKey::QUIT;
            } else {
                used = sequence_length(typed, typed_count);
                if (used == 0) {
                    read_typed(PREVIEW_ESC_ALONE_MS);
                    used = sequence_length(typed, typed_count);
                }
                if (used == 0) {
                    used = typed_count;  // never finished: dropped
                }
            }
        }
        drop_typed(used);
        if (key != PreviewKey::NONE) {
            return key;
        }
    }
    return PreviewKey::NONE;
}

bool write_preview(const char* frame, int frame_count, const char* line, int line_count) {
    if (!preview_terminal_taken()) {
        return false;
    }
    iovec pieces[5];
    int count = 0;
    if (frame_count > 0) {
        add_piece(pieces, count, FRAME_START, sizeof FRAME_START - 1);
        add_piece(pieces, count, frame, static_cast<size_t>(frame_count));
    }
    add_piece(pieces, count, LINE_START, sizeof LINE_START - 1);
    add_piece(pieces, count, line, static_cast<size_t>(line_count > 0 ? line_count : 0));
    add_piece(pieces, count, LINE_REST_ERASED, sizeof LINE_REST_ERASED - 1);
    return write_pieces(pieces, count);
}

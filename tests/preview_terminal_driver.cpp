// Drives the preview's terminal for tests/blackbox/preview_terminal.py, which runs it under a
// pseudo-terminal and reads the screen through a terminal emulator. What it did goes to standard
// output, a pipe apart from the terminal, one word a line.
//
//   preview_terminal_driver check       the check: the refusal line and status 2, or the colours
//   preview_terminal_driver session N FD
//       enter, draw, suspend and read a line, resume, draw again, report N keys, leave (twice);
//       before the suspend and before leaving, wait for a byte on descriptor FD, so that the
//       test can look at the screen in between

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "terminal/preview_refusal.h"
#include "terminal/preview_terminal.h"

namespace {

constexpr int CELL_ROWS = TERMINAL_ROWS_NEEDED - 1;
// Each cell in 24-bit colour, the rows placed: well above what one write to a pty takes.
constexpr int SCREEN_BYTES = TERMINAL_COLUMNS_NEEDED * CELL_ROWS * 48;
constexpr long long KEYS_DEADLINE_MS = 20000;

char frame[SCREEN_BYTES];

void report(const char* word) {
    printf("%s\n", word);
    fflush(stdout);
}

long long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The test's own cells: each an upper half block, its colours from its place (the test works out
// the same ones).
int draw_frame() {
    int length = 0;
    for (int row = 0; row < CELL_ROWS; ++row) {
        length += snprintf(frame + length, SCREEN_BYTES - length, "\x1b[%d;1H", row + 1);
        for (int column = 0; column < TERMINAL_COLUMNS_NEEDED; ++column) {
            length += snprintf(frame + length, SCREEN_BYTES - length,
                               "\x1b[38;2;%d;%d;%dm\x1b[48;2;%d;%d;%dm\xe2\x96\x80", column * 2,
                               row * 7, 255 - column, 255 - column * 2, row * 3, column);
        }
    }
    return length;
}

int check() {
    const PreviewCheck check = check_preview_terminal();
    if (check.refusal != PreviewRefusal::NONE) {
        Message line{};
        append_preview_refusal(line, ENGLISH_TEXTS, check);
        fputs(line.text, stderr);
        return 2;
    }
    report(check.true_colour ? "true-colour" : "256-colours");
    return 0;
}

void wait_for_test(int test_goes_on) {
    char go = 0;
    (void)!read(test_goes_on, &go, 1);
}

void show(const char* status) {
    const int length = draw_frame();
    write_preview(frame, length, status, static_cast<int>(strlen(status)));
}

int session(int keys, int test_goes_on) {
    if (check_preview_terminal().refusal != PreviewRefusal::NONE || !enter_preview_terminal()) {
        return 2;
    }
    // A longer line first: the shorter one after it leaves none of it.
    show("the status line's place, at first longer than it ends");
    const char status[] = "Enter saves, q quits";
    write_preview(nullptr, 0, status, static_cast<int>(strlen(status)));
    report("entered");
    wait_for_test(test_goes_on);

    suspend_preview_terminal();
    report("suspended");
    char line[64];
    const ssize_t got = read(STDIN_FILENO, line, sizeof line);  // a whole line, echoed
    report(got > 0 && line[got - 1] == '\n' ? "line" : "no-line");
    if (!resume_preview_terminal()) {
        report("not-resumed");
    }
    show(status);
    report("resumed");

    const long long deadline = now_ms() + KEYS_DEADLINE_MS;
    for (int reported = 0; reported < keys && now_ms() < deadline;) {
        const PreviewKey key = poll_preview_key();
        if (key == PreviewKey::NONE) {
            usleep(5000);
            continue;
        }
        report(key == PreviewKey::SAVE ? "SAVE" : "QUIT");
        ++reported;
    }
    wait_for_test(test_goes_on);
    leave_preview_terminal();
    leave_preview_terminal();
    report("left");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "check") == 0) {
        return check();
    }
    if (argc == 4 && strcmp(argv[1], "session") == 0) {
        return session(atoi(argv[2]), atoi(argv[3]));
    }
    fputs("usage: preview_terminal_driver check | session KEYS FD\n", stderr);
    return 1;
}

// The preview's keys: what a person (or their terminal) types, as tokens (a key's byte, an arrow
// or function key's CSI or SS3 sequence, Alt and a key, a lone Esc), written to a pseudo-terminal
// in pieces split anywhere and read through the preview's own terminal modes. Each piece is taken
// whole before the next comes, as if the typing paused longer than the wait for a lone Esc (the
// wait is cut to nothing here: poll is the target's). The keys are exactly those of the tokens:
// Enter or space saves, q or a lone Esc quits, a sequence is no key; and a sequence cut by a pause
// after its Esc is a lone Esc and its bytes after it keys of their own; cut later, it is dropped.
// The terminal's signal keys (Ctrl+C, Ctrl+Z, Ctrl+\) are left out: the line discipline, not
// the program, takes them.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "terminal/preview_terminal.h"

extern "C" int poll(struct pollfd* fds, nfds_t count, int) {
    return static_cast<int>(syscall(SYS_poll, fds, count, 0));
}

namespace {

int master = -1;

void setup() {
    int slave = -1;
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 60;
    FUZZ_CHECK(openpty(&master, &slave, nullptr, nullptr, &size) == 0);
    FUZZ_CHECK(dup2(slave, STDIN_FILENO) == STDIN_FILENO);
    close(slave);
    // The screen's sequences go to standard error: to nowhere while the terminal is taken.
    const int error = dup(STDERR_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDERR_FILENO);
    const bool entered = enter_preview_terminal();
    dup2(error, STDERR_FILENO);
    close(error);
    close(nowhere);
    FUZZ_CHECK(entered);
}

int pending() {
    int count = 0;
    ioctl(STDIN_FILENO, FIONREAD, &count);
    return count;
}

struct Typed {
    std::string bytes;
    std::vector<PreviewKey> keys;  // expected
};

const char KEY_BYTES[] = "\r\n q\tabQ019~[O;/\x7f\x01\x80\xc3\xa9";
const char CSI_FINALS[] = "ABCDHFPQRS~";
const char SS3_FINALS[] = "ABCDHFPQRS";

PreviewKey key_of(char c) {
    if (c == '\r' || c == '\n' || c == ' ') return PreviewKey::SAVE;
    if (c == 'q') return PreviewKey::QUIT;
    return PreviewKey::NONE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (master < 0) setup();
    FuzzedDataProvider input(data, size);
    std::vector<PreviewKey> expected, got;
    std::string piece;
    auto send = [&]() {
        if (!piece.empty()) {
            // libFuzzer's timer (SIGALRM) may cut a write short.
            for (std::size_t at = 0; at < piece.size();) {
                const ssize_t written = write(master, piece.data() + at, piece.size() - at);
                FUZZ_CHECK(written > 0 || errno == EINTR);
                if (written > 0) at += static_cast<std::size_t>(written);
            }
            // The pseudo-terminal hands the bytes on to its reading side later: the piece is
            // typed only once all of it can be read.
            for (int waits = 0; pending() < static_cast<int>(piece.size()); ++waits) {
                FUZZ_CHECK(waits < 100000);
                const timespec moment{0, 10000};
                nanosleep(&moment, nullptr);
            }
        }
        piece.clear();
        // Everything typed so far is taken before more comes.
        for (int rounds = 0; rounds < 1000; ++rounds) {
            const PreviewKey key = poll_preview_key();
            if (key != PreviewKey::NONE) {
                got.push_back(key);
            } else if (pending() == 0) {
                return;
            }
        }
        FUZZ_CHECK(!"keys that never end");
    };
    auto plain = [&](char c) {
        piece += c;
        if (key_of(c) != PreviewKey::NONE) expected.push_back(key_of(c));
    };
    while (input.remaining_bytes() > 0) {
        const int kind = input.ConsumeIntegralInRange<int>(0, 7);
        const bool pause_after_esc = input.ConsumeIntegralInRange<int>(0, 7) == 0;
        std::string rest;  // the sequence after its Esc
        if (kind <= 2) {
            plain(KEY_BYTES[input.ConsumeIntegralInRange<std::size_t>(0, sizeof KEY_BYTES - 2)]);
        } else if (kind == 3) {
            piece += '\x1b';  // alone: a pause follows
            expected.push_back(PreviewKey::QUIT);
            send();
        } else if (kind <= 5) {
            rest = "[";
            const int parameters = input.ConsumeIntegralInRange<int>(0, 5);
            for (int i = 0; i < parameters; ++i)
                rest += "0123456789;"[input.ConsumeIntegralInRange<int>(0, 10)];
            rest += CSI_FINALS[input.ConsumeIntegralInRange<std::size_t>(0, sizeof CSI_FINALS - 2)];
        } else if (kind == 6) {
            rest = std::string("O") +
                   SS3_FINALS[input.ConsumeIntegralInRange<std::size_t>(0, sizeof SS3_FINALS - 2)];
        } else {
            // Alt and a key: any key's byte but those that begin a sequence.
            char c = KEY_BYTES[input.ConsumeIntegralInRange<std::size_t>(0, sizeof KEY_BYTES - 2)];
            if (c == '[' || c == 'O') c = 'x';
            rest = std::string(1, c);
        }
        if (!rest.empty()) {
            piece += '\x1b';
            if (pause_after_esc) {
                expected.push_back(PreviewKey::QUIT);
                send();
                for (char c : rest) plain(c);
            } else {
                // A pause inside the sequence's later bytes drops what came of it; its bytes after
                // the pause are no key (parameters and finals are none of the keys' bytes).
                const std::size_t cut =
                    input.ConsumeIntegralInRange<std::size_t>(0, 3 * rest.size());
                if (cut > 0 && cut < rest.size() && rest.size() > 1) {
                    piece += rest.substr(0, cut);
                    send();
                    piece += rest.substr(cut);
                } else {
                    piece += rest;
                }
            }
        }
        // A pause between tokens, now and then; and after a burst, which a pseudo-terminal's
        // queue (4 KB) would not hold whole.
        if (input.ConsumeIntegralInRange<int>(0, 3) == 0 || piece.size() > 256) send();
    }
    send();
    FUZZ_CHECK(got == expected);
    return 0;
}

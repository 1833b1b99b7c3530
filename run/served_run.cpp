/*
 * Keeps one state for the run and publishes all of it whenever a part changes. served_run_start
 * comes first, since it clears that state; each later call fills its own fields and leaves the
 * rest, so a picture goes out with the port, way and warning set before it.
 */
#include "run/served_run.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "run/failure_lines.h"
#include "serve/serve.h"

namespace {

ServedState state{};

void copy_text(char (&to)[SERVED_TEXT_BYTES], const char* text) {
    std::snprintf(to, sizeof to, "%s", text);
    // A line's own end is not the page's.
    const std::size_t length = std::strlen(to);
    // Drops one newline at most; the length test keeps an empty text from indexing before the
    // array.
    if (length > 0 && to[length - 1] == '\n') to[length - 1] = '\0';
}

}  // namespace

bool served_run_start(const char* given, const Texts& texts) {
    ServeAddress address;
    parse_serve_address(given, address);
    char shown[SERVE_HOST_BYTES + 8];
    serve_address_text(address, shown);
    ServeFailure failure;
    const bool started = serve_start(address, failure);
    Message line{};
    append(line, LINE_START);
    if (!started) {
        append(line, texts.serve_failed_before);
        append(line, shown);
        append(line, ": ");
        append_name(line, reason_words(failure.system_error, texts));
        append(line, texts.line_end);
    } else {
        append(line, texts.serving_before);
        append(line, shown);
        append(line, address.loopback ? texts.serving_loopback : texts.serving_open);
    }
    print_line(line);
    state = ServedState{};
    return started;
}

void served_run_state(const char* port, const char* way, long count, long long every_ms) {
    copy_text(state.port, port);
    copy_text(state.way, way);
    state.count = count;
    state.every_ms = every_ms;
    serve_publish(nullptr, state);
}

void served_run_warning(const char* text, const Texts& texts) {
#ifdef _WIN32
    // The Japanese table is in code page 932 there; the page is UTF-8.
    if (&texts != &ENGLISH_TEXTS) return;
#else
    (void)texts;
#endif
    // Stays in the state until another warning replaces it, so each later publish carries it
    // again.
    copy_text(state.warning, text);
    serve_publish(nullptr, state);
}

void served_run_picture(const FrameBuffer& frame, long number) {
    state.number = number;
    // Wall-clock time since the epoch, taken as the picture is handed over, not when its hunt
    // began.
    state.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    serve_publish(&frame, state);
}

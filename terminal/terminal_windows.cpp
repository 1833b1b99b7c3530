#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "terminal/terminal.h"
#include "texts/user_text.h"

namespace {

// The messages' code page: Shift_JIS.
constexpr UINT MESSAGES_CODE_PAGE = 932;
// More than the longest text the program writes (the help) takes.
constexpr int MOST_WIDE_CHARS = 2048;

// False when `handle` is no console, or the text does not fit, so that the caller writes bytes.
bool write_to_console(HANDLE handle, const char* bytes, int count) {
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) == 0) {
        return false;
    }
    WCHAR wide[MOST_WIDE_CHARS];
    const int chars =
        MultiByteToWideChar(MESSAGES_CODE_PAGE, 0, bytes, count, wide, MOST_WIDE_CHARS);
    if (chars <= 0) {
        return false;
    }
    DWORD written = 0;
    WriteConsoleW(handle, wide, static_cast<DWORD>(chars), &written, nullptr);
    return true;
}

void print_to(std::FILE* stream, DWORD handle, const char* text) {
    std::fflush(stream);
    if (!write_to_console(GetStdHandle(handle), text, static_cast<int>(std::strlen(text)))) {
        std::fputs(text, stream);
    }
}

// Before main: once anything is opened, it may take the place.
const bool output_closed_at_start = GetStdHandle(STD_OUTPUT_HANDLE) == nullptr ||
                                    GetStdHandle(STD_OUTPUT_HANDLE) == INVALID_HANDLE_VALUE;

}  // namespace

bool standard_output_was_closed() { return output_closed_at_start; }

bool output_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void output_for_bytes() { _setmode(_fileno(stdout), _O_BINARY); }

bool is_broken_pipe(int system_error) {
    return system_error == ERROR_BROKEN_PIPE || system_error == ERROR_NO_DATA;
}

void end_by_broken_pipe() {}

// GetConsoleMode succeeds only on a console; _isatty would also take the NUL device for one.
bool error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void write_to_error(const char* bytes, int count) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!write_to_console(error, bytes, count)) {
        DWORD written = 0;
        WriteFile(error, bytes, static_cast<DWORD>(count), &written, nullptr);
    }
}

void print_to_output(const char* text) { print_to(stdout, STD_OUTPUT_HANDLE, text); }

void print_to_error(const char* text) { print_to(stderr, STD_ERROR_HANDLE, text); }

long long terminal_clock_ms() { return static_cast<long long>(GetTickCount64()); }

void terminal_sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

const char* system_error_text(int error) {
    static char text[256];
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    if (length == 0) {
        std::snprintf(text, sizeof text, "error %d", error);
        return text;
    }
    // The system's text ends its sentence ("." or, in Japanese, "。") and its line; the
    // message it goes into has its own punctuation.
    int end = static_cast<int>(length);
    for (bool trimmed = true; trimmed && end > 0;) {
        trimmed = false;
        const char last = text[end - 1];
        if (last == '\r' || last == '\n' || last == ' ' || last == '.') {
            --end;
            trimmed = true;
        } else if (end >= 2 && shift_jis_whole_suffix(text, end, 2) == end - 2 &&
                   static_cast<unsigned char>(text[end - 2]) == 0x81 && text[end - 1] == 0x42) {
            end -= 2;  // "。" in code page 932, a whole character
            trimmed = true;
        }
    }
    text[end] = '\0';
    return text;
}

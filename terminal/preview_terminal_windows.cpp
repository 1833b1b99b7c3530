#include <windows.h>

#include <cstring>

#include "terminal/preview_screen.h"
#include "terminal/preview_terminal.h"
#include "terminal/preview_terminal_platform.h"
#include "texts/user_text.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

// The messages' code page (as terminal/terminal_windows.cpp has it): Shift_JIS. The renderer's
// cells are UTF-8.
constexpr UINT MESSAGES_CODE_PAGE = 932;
// More than the renderer's frame can take, so that it goes to the console in one call; anything
// bigger goes in pieces. Never more characters than bytes.
constexpr int MOST_WIDE_CHARS = 1 << 18;
static_assert(MOST_WIDE_CHARS >= PREVIEW_SCREEN_BYTES + 64, "a frame and its line in one call");
// The bytes converted at a time: never more characters than bytes.
constexpr int CONVERTED_BYTES = 4096;

// The modes as the first enter found them.
DWORD saved_input_mode = 0;
DWORD saved_output_mode = 0;

// What goes to the console in the next WriteConsoleW.
WCHAR wide[MOST_WIDE_CHARS];
int wide_count = 0;
bool wide_failed = false;

HANDLE input_handle() { return GetStdHandle(STD_INPUT_HANDLE); }
HANDLE error_handle() { return GetStdHandle(STD_ERROR_HANDLE); }

void send_wide() {
    const WCHAR* next = wide;
    int left = wide_count;
    while (left > 0 && !wide_failed) {
        DWORD written = 0;
        if (WriteConsoleW(error_handle(), next, static_cast<DWORD>(left), &written, nullptr) == 0 ||
            written == 0) {
            wide_failed = true;
            break;
        }
        next += written;
        left -= static_cast<int>(written);
    }
    wide_count = 0;
}

// `count` bytes in `code_page`, as whole characters, onto what goes out next.
void put(const char* bytes, int count, UINT code_page) {
    while (count > 0 && !wide_failed) {
        int piece = count < CONVERTED_BYTES ? count : CONVERTED_BYTES;
        if (piece < count) {
            piece = code_page == CP_UTF8 ? utf8_whole_prefix(bytes, count, piece)
                                         : shift_jis_whole_prefix(bytes, count, piece);
            if (piece == 0) {
                piece = 1;  // a broken character: converted as the system does
            }
        }
        if (MOST_WIDE_CHARS - wide_count < piece) {
            send_wide();
        }
        const int chars = MultiByteToWideChar(code_page, 0, bytes, piece, wide + wide_count, piece);
        if (chars > 0) {
            wide_count += chars;
        }
        bytes += piece;
        count -= piece;
    }
}

void put_ascii(const char* text) { put(text, static_cast<int>(std::strlen(text)), CP_UTF8); }

bool send(const char* text) {
    wide_failed = false;
    put_ascii(text);
    send_wide();
    return !wide_failed;
}

}  // namespace

PreviewCheck check_preview_terminal() {
    // Consoles that take escape sequences (Windows 10 and later) take 24-bit colour too.
    PreviewCheck check{PreviewRefusal::NONE, 0, 0, true};
    DWORD input_mode = 0;
    DWORD output_mode = 0;
    if (GetConsoleMode(input_handle(), &input_mode) == 0 ||
        GetConsoleMode(error_handle(), &output_mode) == 0) {
        check.refusal = PreviewRefusal::NOT_A_TERMINAL;
        return check;
    }
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(error_handle(), &screen) != 0) {
        check.columns = screen.srWindow.Right - screen.srWindow.Left + 1;
        check.rows = screen.srWindow.Bottom - screen.srWindow.Top + 1;
    }
    if (SetConsoleMode(error_handle(), output_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        check.refusal = PreviewRefusal::NO_VIRTUAL_TERMINAL;
        check.true_colour = false;
        return check;
    }
    SetConsoleMode(error_handle(), output_mode);
    if (check.columns < TERMINAL_COLUMNS_NEEDED || check.rows < TERMINAL_ROWS_NEEDED) {
        check.refusal = PreviewRefusal::TOO_SMALL;
    }
    return check;
}

bool save_preview_modes() {
    return GetConsoleMode(input_handle(), &saved_input_mode) != 0 &&
           GetConsoleMode(error_handle(), &saved_output_mode) != 0;
}

// Keys one at a time with no echo, Ctrl+C still the console's control event; the output takes
// escape sequences.
bool take_preview_terminal() {
    const DWORD input_mode =
        (saved_input_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
        ENABLE_PROCESSED_INPUT;
    const DWORD output_mode =
        saved_output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    if (SetConsoleMode(error_handle(), output_mode) == 0) {
        return false;
    }
    if (SetConsoleMode(input_handle(), input_mode) == 0) {
        SetConsoleMode(error_handle(), saved_output_mode);
        return false;
    }
    send(TAKE_SCREEN);
    return true;
}

void give_preview_terminal_back() {
    send(GIVE_SCREEN_BACK);
    SetConsoleMode(input_handle(), saved_input_mode);
    SetConsoleMode(error_handle(), saved_output_mode);
}

// The console gives keys as key events, an arrow or Esc each as one: no sequences to tell apart.
PreviewKey poll_preview_key() {
    if (!preview_terminal_taken()) {
        return PreviewKey::NONE;
    }
    for (;;) {
        DWORD waiting = 0;
        if (GetNumberOfConsoleInputEvents(input_handle(), &waiting) == 0 || waiting == 0) {
            return PreviewKey::NONE;
        }
        INPUT_RECORD event{};
        DWORD read = 0;
        if (ReadConsoleInputW(input_handle(), &event, 1, &read) == 0 || read == 0) {
            return PreviewKey::NONE;
        }
        if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown) {
            continue;
        }
        const WORD key = event.Event.KeyEvent.wVirtualKeyCode;
        if (key == VK_RETURN || key == VK_SPACE) {
            return PreviewKey::SAVE;
        }
        if (key == VK_ESCAPE || event.Event.KeyEvent.uChar.UnicodeChar == L'q') {
            return PreviewKey::QUIT;
        }
    }
}

bool write_preview(const char* frame, int frame_count, const char* line, int line_count) {
    if (!preview_terminal_taken()) {
        return false;
    }
    wide_failed = false;
    if (frame_count > 0) {
        put_ascii(FRAME_START);
        put(frame, frame_count, CP_UTF8);
    }
    put_ascii(LINE_START);
    put(line, line_count, MESSAGES_CODE_PAGE);
    put_ascii(LINE_REST_ERASED);
    send_wide();
    return !wide_failed;
}

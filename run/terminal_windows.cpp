#include <windows.h>

#include "run/terminal.h"

// GetConsoleMode succeeds only on a console; _isatty would also take the NUL device for one.
bool error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void write_to_error(const char* bytes, int count) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, static_cast<DWORD>(count), &written, nullptr);
}

long long terminal_clock_ms() { return static_cast<long long>(GetTickCount64()); }

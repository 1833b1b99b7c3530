// The bare clock floor on Windows: opens COM1 as capture does, then runs N cycles of SETRTS,
// GetCommModemStatus, CLRRTS, and nothing else.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor CYCLES\n");
        return 2;
    }
    const long cycles = std::atol(argv[1]);
    HANDLE port = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "floor: cannot open the port\n");
        return 1;
    }
    for (long i = 0; i < cycles; ++i) {
        DWORD status = MS_CTS_ON;
        EscapeCommFunction(port, SETRTS);
        GetCommModemStatus(port, &status);
        EscapeCommFunction(port, CLRRTS);
    }
    CloseHandle(port);
    return 0;
}

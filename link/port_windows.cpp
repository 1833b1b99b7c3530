#include <windows.h>

#include "link/port.h"
#include "link/port_name.h"

namespace {

HANDLE port = INVALID_HANDLE_VALUE;

}  // namespace

bool open_port(const char* setting) {
    char name[PORT_NAME_BYTES];
    if (!windows_port_name(setting, name)) {
        return false;
    }
    port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    return port != INVALID_HANDLE_VALUE;
}

int read_bit() {
    const BOOL raised = EscapeCommFunction(port, SETRTS);
    DWORD status = MS_CTS_ON;
    const BOOL sampled = GetCommModemStatus(port, &status);
    // Lowered even after a failure, so that RTS is not left high on a port that recovers.
    const BOOL lowered = EscapeCommFunction(port, CLRRTS);
    if (!raised || !sampled || !lowered) {
        return PORT_LOST;
    }
    return status != 0 ? 1 : 0;
}

void close_port() {
    CloseHandle(port);
    port = INVALID_HANDLE_VALUE;
}

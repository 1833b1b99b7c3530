#include <windows.h>

#include "link/port.h"
#include "link/port_name.h"

namespace {

HANDLE port = INVALID_HANDLE_VALUE;
PortOpenFailure open_failure{PortOpenFault::NONE, 0};

PortOpenFault open_fault(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return PortOpenFault::NO_SUCH_PORT;
        // A COM port is opened without sharing: another program's handle refuses ours.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return PortOpenFault::HELD;
        default:
            return PortOpenFault::OTHER;
    }
}

}  // namespace

bool open_port(const char* setting) {
    char name[PORT_NAME_BYTES];
    if (!windows_port_name(setting, name)) {
        open_failure = PortOpenFailure{PortOpenFault::NAME_REFUSED, 0};
        return false;
    }
    port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesA(name);
        const bool directory =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        open_failure = PortOpenFailure{directory ? PortOpenFault::NOT_A_PORT : open_fault(error),
                                       static_cast<int>(error)};
        return false;
    }
    // What opens but has no serial port's state (a file, the NUL device) cannot clock the device.
    DCB state{};
    state.DCBlength = sizeof state;
    if (GetCommState(port, &state) == 0) {
        open_failure = PortOpenFailure{PortOpenFault::NOT_A_PORT, static_cast<int>(GetLastError())};
        CloseHandle(port);
        port = INVALID_HANDLE_VALUE;
        return false;
    }
    open_failure = PortOpenFailure{PortOpenFault::NONE, 0};
    return true;
}

PortOpenFailure port_open_failure() { return open_failure; }

PortDescription port_description() {
    return PortDescription{PortWay::SERIAL, PortFallBack::NONE, "", ""};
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

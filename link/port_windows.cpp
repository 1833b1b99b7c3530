#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "common/run_end.h"
#include "link/port.h"
#include "link/port_d2xx.h"
#include "link/port_name.h"
#include "link/usb_ways_setting.h"
#include "link/windows_driver.h"

namespace {

constexpr const char* DEVICE_PREFIX = "\\\\.\\";

HANDLE port = INVALID_HANDLE_VALUE;
char port_path[PORT_NAME_BYTES];
PortDescription description{PortWay::SERIAL, PortFallBack::NONE, "", ""};
static_assert(STATUS_CTS == MS_CTS_ON && STATUS_DSR == MS_DSR_ON && STATUS_RING == MS_RING_ON &&
                  STATUS_RLSD == MS_RLSD_ON,
              "the status bits as windows.h has them");
// The inputs that count: all four, but CTS where the class driver has none to report.
DWORD status_lines = driver_status_lines(DriverLines::LIVE);
PortOpenFailure open_failure{PortOpenFault::NONE, 0};
PortLostReason lost_reason{PortLoss::NONE, 0};

int lost(DWORD error) {
    lost_reason = PortLostReason{PortLoss::SYSTEM_ERROR, static_cast<int>(error)};
    return PORT_LOST;
}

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

// "COM3" from "\\.\COM3"; the number too, 0 when the name is no COM port's.
const char* com_name(const char* path, long& number) {
    const char* name = strncmp(path, DEVICE_PREFIX, strlen(DEVICE_PREFIX)) == 0
                           ? path + strlen(DEVICE_PREFIX)
                           : path;
    number = 0;
    if (_strnicmp(name, "COM", 3) == 0) {
        char* end = nullptr;
        const long found = strtol(name + 3, &end, 10);
        if (end != name + 3 && *end == '\0' && found > 0) number = found;
    }
    return name;
}

// The way through the COM port, from its driver; `ftdi` when D2XX found an FTDI chip there
// (its driver then is FTDI's, whatever SetupAPI says: under Wine it says nothing).
void take_com_port_way(const WindowsDriver& driver, bool ftdi) {
    const bool copy = driver.lines != DriverLines::LIVE || ftdi;
    description.way = copy ? PortWay::DRIVER_REPORTS : PortWay::SERIAL;
    if (driver.chip[0] != '\0') snprintf(description.chip, PORT_LABEL_BYTES, "%s", driver.chip);
    if (driver.driver[0] != '\0')
        snprintf(description.driver, PORT_LABEL_BYTES, "%s", driver.driver);
    status_lines = static_cast<DWORD>(driver_status_lines(driver.lines));
}

bool open_com_port() {
    port = CreateFileA(port_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesA(port_path);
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
    // From here until it is closed, Ctrl+C lowers RTS at once.
    run_end_rts_port(port);
    return true;
}

}  // namespace

bool open_port(const char* setting) {
    if (!windows_port_name(setting, port_path)) {
        open_failure = PortOpenFailure{PortOpenFault::NAME_REFUSED, 0};
        return false;
    }
    long number = 0;
    const char* name = com_name(port_path, number);
    const WindowsDriver driver = com_port_driver(name);
    // D2XX first: the chip cannot be had while its COM port is open.
    PortDescription seen{};
    if (d2xx_open(number, seen)) {
        description = seen;
        return true;
    }
    if (!open_com_port()) {
        return false;
    }
    description = seen;
    take_com_port_way(driver, seen.driver[0] != '\0');
    if (driver.ftdi && usb_ways_turned_off()) description.fall_back = PortFallBack::TURNED_OFF;
    return true;
}

int read_bit() {
    if (description.way == PortWay::FTDI_BITBANG) {
        const int bit = d2xx_read_bit();
        if (bit >= 0) return bit;
        if (run_end_signal() != 0) {
            description.way = PortWay::SERIAL;
            return PORT_LOST;  // the run ends: no COM port to go on with
        }
        // The chip is closed again: the COM port can be had now, through FTDI's driver.
        WindowsDriver ftdi = windows_driver("", "");
        snprintf(ftdi.chip, PORT_LABEL_BYTES, "%s", description.chip);
        if (!open_com_port()) {
            description.way = PortWay::SERIAL;
            return lost(static_cast<DWORD>(open_failure.system_error));
        }
        take_com_port_way(ftdi, true);
        description.fall_back = PortFallBack::REFUSED;
        return PORT_RESTART;
    }
    const BOOL raised = EscapeCommFunction(port, SETRTS);
    const DWORD raise_error = raised ? 0 : GetLastError();
    DWORD status = MS_CTS_ON;
    const BOOL sampled = GetCommModemStatus(port, &status);
    const DWORD sample_error = sampled ? 0 : GetLastError();
    // Lowered even after a failure, so that RTS is not left high on a port that recovers.
    const BOOL lowered = EscapeCommFunction(port, CLRRTS);
    if (!raised || !sampled || !lowered) {
        return lost(!raised ? raise_error : !sampled ? sample_error : GetLastError());
    }
    return (status & status_lines) != 0 ? 1 : 0;
}

void close_port() {
    run_end_rts_port(nullptr);
    if (description.way == PortWay::FTDI_BITBANG) {
        d2xx_close();
    } else if (port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
    }
    port = INVALID_HANDLE_VALUE;
    description = PortDescription{PortWay::SERIAL, PortFallBack::NONE, "", ""};
}

// A COM port's pulse is three calls and the D2XX stream's comes from blocks already read: both
// as many a call as asked for.
PulseBits read_bits(int most) { return read_bits_one_by_one(most); }

void port_between_frames() {
    if (description.way == PortWay::FTDI_BITBANG) d2xx_between_frames();
}

PortDescription port_description() { return description; }

PortOpenFailure port_open_failure() { return open_failure; }

PortLostReason port_lost_reason() { return lost_reason; }

// D2XX closes the chip and FTDI's driver has it again: there is no tty to wait for.
bool port_given_back() { return true; }

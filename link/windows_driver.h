#pragma once

#include "link/port.h"

// Windows: what the driver behind a COM port does when asked for the modem status, decided from
// what SetupAPI tells of the port's device: its service (SPDRP_SERVICE) and its device instance
// ID. Plain strings in, so that it is the same on every build.

enum class DriverLines {
    LIVE,         // asks the chip or the UART at each read: three calls a bit are exact
    COPY,         // answers from the line state the chip last reported
    COPY_NO_CTS,  // a CDC-ACM class driver: a copy, and no CTS at all
};

struct WindowsDriver {
    DriverLines lines;
    bool ftdi;  // an FTDI chip: D2XX may reach it
    char chip[PORT_LABEL_BYTES];
    char driver[PORT_LABEL_BYTES];  // the service, as SetupAPI names it
};

// GetCommModemStatus's bits for the four inputs (MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON),
// named here so that the choice below builds and is tested on every platform.
constexpr unsigned long STATUS_CTS = 0x0010;
constexpr unsigned long STATUS_DSR = 0x0020;
constexpr unsigned long STATUS_RING = 0x0040;
constexpr unsigned long STATUS_RLSD = 0x0080;

// The status bits that carry the device's bit through a driver of this kind: all four, but CTS
// where the class driver has none to report (a CTS it never sets would read as 0 for ever).
unsigned long driver_status_lines(DriverLines lines);

// Null or empty strings (nothing found, as under Wine) give a UART: LIVE.
WindowsDriver windows_driver(const char* service, const char* instance_id);

// Windows build only: the driver behind the COM port named `port_name` ("COM3"), as SetupAPI
// tells it among the present devices of the Ports class (GUID_DEVCLASS_PORTS) by their PortName;
// a UART when none is found.
WindowsDriver com_port_driver(const char* port_name);

#pragma once

// Which port to open: the first serial port, or the one that the -p option or the CAPTURE_PORT
// setting names.

constexpr const char* PORT_SETTING = "CAPTURE_PORT";
constexpr const char* FIRST_PORT_POSIX = "/dev/ttyS0";
constexpr const char* FIRST_PORT_WINDOWS = "COM1";
constexpr int PORT_NAME_BYTES = 4096;

// Linux: the device path in `setting` as it stands, or the first port when `setting` is null or
// empty. False when the path is too long to be one.
bool posix_port_name(const char* setting, char (&name)[PORT_NAME_BYTES]);

// Windows: a COM name (COM3, com12) under the device prefix "\\.\", without which COM10 and up
// cannot be opened; a name that already has the prefix as it stands; the first port, "COM1", when
// `setting` is null or empty. False for anything else.
bool windows_port_name(const char* setting, char (&name)[PORT_NAME_BYTES]);

// The port as the user knows it, for showing: `setting` when it names one, else this platform's
// first port ("COM1", "/dev/ttyS0").
const char* port_label(const char* setting);

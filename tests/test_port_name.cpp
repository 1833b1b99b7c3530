/*
 * Checks the two rules that turn the port setting into the name to open, one for Windows and one
 * for Linux. Both are plain functions over strings, so one table runner serves them and no port is
 * opened.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/port_name.h"

namespace {

struct NameCase {
    const char* setting;  // nullptr: CAPTURE_PORT unset
    const char* name;     // nullptr: refused
};

// The array reference in the rule's type fixes the buffer at exactly PORT_NAME_BYTES, so a rule
// with another size does not compile.
void expect_names(bool (*rule)(const char*, char (&)[PORT_NAME_BYTES]),
                  std::initializer_list<NameCase> cases) {
    for (const NameCase& c : cases) {
        const std::string shown = c.setting != nullptr ? c.setting : "(unset)";
        char name[PORT_NAME_BYTES];
        const bool taken = rule(c.setting, name);
        EXPECT_EQ(taken, c.name != nullptr) << shown;
        // EXPECT_EQ carries on after a mismatch, so this keeps a refused setting's uninitialised
        // array from being read.
        if (taken && c.name != nullptr) {
            EXPECT_STREQ(name, c.name) << shown;
        }
    }
}

// The table takes COM with up to three digits in either case and refuses four, none, or anything
// before or after. A name that already has the prefix stays as it is, but the prefix alone is
// refused. The escaped "\\\\.\\COM3" is \\.\COM3 at run time, the form Windows needs from COM10
// on.
TEST(PortName, OnWindowsComNamesOpenUnderTheDevicePrefix) {
    expect_names(windows_port_name, {
                                        {nullptr, "COM1"},
                                        {"", "COM1"},
                                        {"COM3", "\\\\.\\COM3"},
                                        {"COM12", "\\\\.\\COM12"},
                                        {"com256", "\\\\.\\com256"},
                                        {"\\\\.\\COM10", "\\\\.\\COM10"},
                                        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},
                                        {"\\\\.\\", nullptr},
                                        {"COM", nullptr},
                                        {"COM1000", nullptr},
                                        {"COM3:", nullptr},
                                        {" COM3", nullptr},
                                        {"LPT1", nullptr},
                                        {"C:\\output.bmp", nullptr},
                                        {"/dev/ttyS4", nullptr},
                                    });
}

TEST(PortName, OnLinuxThePathStandsAsGiven) {
    const std::string too_long(PORT_NAME_BYTES, 'x');
    // One byte is left for the terminating null; a name that fills the whole array is refused, not
    // cut, since a shortened path could name another device.
    const std::string longest(PORT_NAME_BYTES - 1, 'x');
    expect_names(posix_port_name, {
                                      {nullptr, "/dev/ttyS0"},
                                      {"", "/dev/ttyS0"},
                                      {"/dev/ttyS4", "/dev/ttyS4"},
                                      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
                                      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
                                       "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
                                      {longest.c_str(), longest.c_str()},
                                      {too_long.c_str(), nullptr},
                                  });
}

}  // namespace

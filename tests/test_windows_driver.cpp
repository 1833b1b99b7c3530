#include <gtest/gtest.h>

#include <string>

#include "link/windows_driver.h"

namespace {

struct DriverCase {
    // Doubles as the expected driver name, letter case included, so it must fit in
    // PORT_LABEL_BYTES with its terminator.
    const char* service;
    const char* instance_id;
    // A named but unknown service, such as vendorser, expects COPY, while an empty one expects
    // LIVE.
    DriverLines lines;
    bool ftdi;
    // Empty when no chip name is expected, never null, because it is compared with a std::string.
    const char* chip;
};

// As SetupAPI gives them for the port devices of adapters and UARTs found on users' machines.
const DriverCase CASES[] = {
    {"FTSER2K", "FTDIBUS\\VID_0403+PID_6001+A12345A\\0000", DriverLines::COPY, true, "FT232R"},
    {"FTSER2K", "FTDIBUS\\VID_0403+PID_6010+FT4ABCDEA\\0000", DriverLines::COPY, true, "FT2232H"},
    {"FTSER2K", "FTDIBUS\\VID_0403+PID_6015+DN0123XY\\0000", DriverLines::COPY, true, "FT-X"},
    {"Ser2pl64", "USB\\VID_067B&PID_2303\\5&2C9D5E3&0&2", DriverLines::COPY, false, "PL2303"},
    {"Ser2pl64", "USB\\VID_067B&PID_23A3\\ABCD1234", DriverLines::COPY, false, "PL2303HXN"},
    {"CH341SER_A64", "USB\\VID_1A86&PID_7523\\5&1E4B7C2&0&3", DriverLines::COPY, false, "CH340"},
    {"silabser", "USB\\VID_10C4&PID_EA60\\0001", DriverLines::LIVE, false, "CP210x"},
    {"usbser", "USB\\VID_2341&PID_0043\\85735313233351F0C1D1", DriverLines::COPY_NO_CTS, false, ""},
    // A CH9102 on the class driver: no CTS, whoever made it.
    {"usbser", "USB\\VID_1A86&PID_55D4\\5&3A1B2C&0&1", DriverLines::COPY_NO_CTS, false, ""},
    {"Serial", "ACPI\\PNP0501\\1", DriverLines::LIVE, false, ""},
    {"Serial", "PCI\\VEN_1415&DEV_C158&SUBSYS_00011415&REV_00\\4&1A2B3C4D&0&00E1",
     DriverLines::LIVE, false, ""},
    {"", "", DriverLines::LIVE, false, ""},  // nothing found, as under Wine
    {"vendorser", "USB\\VID_1234&PID_5678\\1", DriverLines::COPY, false, ""},
    // Lower case, as some drivers' INF files spell the hardware ID.
    {"ftser2k", "ftdibus\\vid_0403+pid_6014+FT1A2B3C\\0000", DriverLines::COPY, true, "FT232H"},
};

TEST(WindowsDriver, RealWorldPorts) {
    for (const DriverCase& c : CASES) {
        SCOPED_TRACE(c.instance_id);
        const WindowsDriver found = windows_driver(c.service, c.instance_id);
        EXPECT_EQ(found.lines, c.lines);
        EXPECT_EQ(found.ftdi, c.ftdi);
        EXPECT_EQ(std::string(found.chip), c.chip);
        EXPECT_EQ(std::string(found.driver), c.service);
    }
}

// The inputs read through each driver, as GetCommModemStatus's documented bits: CTS 0x10, DSR
// 0x20, RI 0x40, DCD 0x80. The class driver (usbser) never reports CTS.
TEST(WindowsDriver, TheStatusBitsReadAreThoseTheDriverReports) {
    const struct {
        const char* service;
        const char* instance_id;
        unsigned long bits;
    } cases[] = {
        {"Serial", "ACPI\\PNP0501\\1", 0xF0},
        {"FTSER2K", "FTDIBUS\\VID_0403+PID_6001+A12345A\\0000", 0xF0},
        {"usbser", "USB\\VID_2341&PID_0043\\85735313233351F0C1D1", 0xE0},
        {"USBSER", "USB\\VID_1A86&PID_55D4\\5&3A1B2C&0&1", 0xE0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(driver_status_lines(windows_driver(c.service, c.instance_id).lines), c.bits)
            << c.service;
    }
}

TEST(WindowsDriver, NothingFoundIsAUart) {
    // Null arguments must give the same result as the table's row of empty strings.
    const WindowsDriver found = windows_driver(nullptr, nullptr);
    EXPECT_EQ(found.lines, DriverLines::LIVE);
    EXPECT_FALSE(found.ftdi);
    EXPECT_EQ(std::string(found.driver), "");
}

TEST(WindowsDriver, ALongServiceNameIsCut) {
    // Must be longer than PORT_LABEL_BYTES - 1, or substr would return it whole and no cut would
    // be tested.
    const std::string service(100, 's');
    const WindowsDriver found = windows_driver(service.c_str(), "ACPI\\PNP0501\\1");
    EXPECT_EQ(std::string(found.driver), service.substr(0, PORT_LABEL_BYTES - 1));
}

}  // namespace

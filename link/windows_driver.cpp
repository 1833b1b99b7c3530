#include "link/windows_driver.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {

struct UsbChip {
    unsigned vendor, product;  // product 0: any of the vendor's
    const char* chip;
    DriverLines lines;
};

// FTDI's VCP driver answers from the status bytes of the chip's last bulk-IN packet; Prolific's
// and WCH's from the chip's interrupt-endpoint reports (assumed: their behaviour is documented
// nowhere); Silicon Labs' CP210x has no interrupt endpoint, so its driver must ask the chip.
const UsbChip USB_CHIPS[] = {
    {0x0403, 0x6001, "FT232R", DriverLines::COPY},
    {0x0403, 0x6010, "FT2232H", DriverLines::COPY},
    {0x0403, 0x6011, "FT4232H", DriverLines::COPY},
    {0x0403, 0x6014, "FT232H", DriverLines::COPY},
    {0x0403, 0x6015, "FT-X", DriverLines::COPY},
    {0x0403, 0, "", DriverLines::COPY},
    {0x067B, 0x23A3, "PL2303HXN", DriverLines::COPY},
    {0x067B, 0, "PL2303", DriverLines::COPY},
    {0x1A86, 0x7523, "CH340", DriverLines::COPY},
    {0x1A86, 0x5523, "CH341", DriverLines::COPY},
    {0x1A86, 0, "", DriverLines::COPY},
    {0x10C4, 0, "CP210x", DriverLines::LIVE},
};
constexpr unsigned FTDI_VENDOR = 0x0403;

bool starts_with(const char* text, const char* start) {
    for (; *start != '\0'; ++text, ++start) {
        if (toupper(static_cast<unsigned char>(*text)) != *start) return false;
    }
    return true;
}

// The four hex digits after `key` ("VID_", "PID_") anywhere in `id`; 0 if none.
unsigned id_number(const char* id, const char* key) {
    for (const char* at = id; *at != '\0'; ++at) {
        if (!starts_with(at, key)) continue;
        unsigned number = 0;
        const char* digits = at + strlen(key);
        for (int i = 0; i < 4; ++i) {
            if (!isxdigit(static_cast<unsigned char>(digits[i]))) return 0;
            const int c = toupper(static_cast<unsigned char>(digits[i]));
            number = number * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
        return number;
    }
    return 0;
}

bool same_name(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (toupper(static_cast<unsigned char>(*a)) != toupper(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

}  // namespace

WindowsDriver windows_driver(const char* service, const char* instance_id) {
    if (service == nullptr) service = "";
    if (instance_id == nullptr) instance_id = "";
    WindowsDriver found{DriverLines::LIVE, false, "", ""};
    snprintf(found.driver, sizeof found.driver, "%s", service);
    const bool usb = starts_with(instance_id, "USB\\") || starts_with(instance_id, "FTDIBUS\\");
    if (!usb) return found;  // a UART (serial.sys), or nothing found
    const unsigned vendor = id_number(instance_id, "VID_");
    const unsigned product = id_number(instance_id, "PID_");
    found.ftdi = vendor == FTDI_VENDOR || starts_with(instance_id, "FTDIBUS\\");
    // USB serial drivers other than those known read their chip's reports, as on Linux.
    found.lines = DriverLines::COPY;
    for (const UsbChip& chip : USB_CHIPS) {
        if (chip.vendor == vendor && (chip.product == product || chip.product == 0)) {
            found.lines = chip.lines;
            snprintf(found.chip, sizeof found.chip, "%s", chip.chip);
            break;
        }
    }
    // The class driver, whoever made the chip: CDC-ACM has no CTS.
    if (same_name(service, "usbser")) found.lines = DriverLines::COPY_NO_CTS;
    return found;
}

unsigned long driver_status_lines(DriverLines lines) {
    const unsigned long all = STATUS_CTS | STATUS_DSR | STATUS_RING | STATUS_RLSD;
    return lines == DriverLines::COPY_NO_CTS ? all & ~STATUS_CTS : all;
}

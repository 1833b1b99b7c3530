/*
 * Finds an FTDI chip's row in a constant table, by bcdDevice or by D2XX type, and then works out
 * its pins. The caller passes the row it found, once checked for null, to ftdi_chip_pins, which
 * needs the product string only for rows marked named_by_product. The rows are static, so the
 * returned pointers stay valid for the whole run.
 */
#include "link/ftdi_chips.h"

#include <string.h>

namespace {

constexpr unsigned char ALL_DATA_PINS = PIN_CTS | PIN_DSR | PIN_DCD | PIN_RI;
constexpr PinLayout FULL_PINS = {PIN_TXD | PIN_RTS | PIN_DTR, ALL_DATA_PINS};
// FT230X and FT234XD have TXD, RXD, RTS# and CTS# only.
constexpr PinLayout FOUR_PINS = {PIN_TXD | PIN_RTS, PIN_CTS};

// D2XX's numbers for the chips, as FTDI's D2XX Programmer's Guide gives them.
constexpr unsigned long FT_DEVICE_232R = 5;
constexpr unsigned long FT_DEVICE_2232H = 6;
constexpr unsigned long FT_DEVICE_4232H = 7;
constexpr unsigned long FT_DEVICE_232H = 8;
constexpr unsigned long FT_DEVICE_X_SERIES = 9;

const FtdiChip CHIPS[] = {
    {"FT232R", 0x0600, FT_DEVICE_232R, 256, false},
    {"FT2232H", 0x0700, FT_DEVICE_2232H, 4096, false},
    {"FT4232H", 0x0800, FT_DEVICE_4232H, 2048, false},
    {"FT232H", 0x0900, FT_DEVICE_232H, 1024, false},
    {"FT-X", 0x1000, FT_DEVICE_X_SERIES, 512, true},
};

struct NamedChip {
    const char* name;
    PinLayout pins;
};
const NamedChip FT_X_CHIPS[] = {
    {"FT230X", FOUR_PINS},
    {"FT234X", FOUR_PINS},
    {"FT231X", FULL_PINS},
};

}  // namespace

const FtdiChip* ftdi_chip_by_bcd_device(unsigned bcd_device) {
    for (const FtdiChip& chip : CHIPS) {
        if (chip.bcd_device == bcd_device) return &chip;
    }
    return nullptr;
}

const FtdiChip* ftdi_chip_by_d2xx_type(unsigned long type) {
    for (const FtdiChip& chip : CHIPS) {
        if (chip.d2xx_type == type) return &chip;
    }
    return nullptr;
}

bool ftdi_chip_pins(const FtdiChip& chip, const char* product, PinLayout& pins, const char*& name) {
    // Set before any return, so on false the name is still the table's "FT-X" while pins keeps the
    // caller's value.
    name = chip.name;
    if (!chip.named_by_product) {
        pins = FULL_PINS;
        return true;
    }
    for (const NamedChip& named : FT_X_CHIPS) {
        // A substring match: "FT231X USB UART" gives FT231X and the full pins.
        if (strstr(product, named.name) != nullptr) {
            pins = named.pins;
            name = named.name;
            return true;
        }
    }
    return false;
}

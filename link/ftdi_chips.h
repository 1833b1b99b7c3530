#pragma once

// The FTDI chips that the fast paths drive in synchronous bit-bang, as both builds know them:
// libusb and libftdi on Linux, FTDI's D2XX library on Windows.

#include "link/bitbang_stream.h"

// The rate the chip's divisor is set for. FTDI's application note: the bit-bang clock is 16
// times it, so a byte every 3.1 us, and the sample follows the rising edge of RTS by as long as
// on a native UART.
constexpr int FTDI_BITBANG_BAUD = 20000;

struct FtdiChip {
    const char* name;
    unsigned bcd_device;      // as the kernel and libftdi tell the chips apart
    unsigned long d2xx_type;  // as D2XX lists it (FT_DEVICE_232R and the like)
    int chip_fifo;            // chip-to-host bytes
    bool named_by_product;    // one kind for chips with different pins (the FT-X): its product
                              // string tells which
};

// The chip, or null for one without synchronous bit-bang or not known.
const FtdiChip* ftdi_chip_by_bcd_device(unsigned bcd_device);
const FtdiChip* ftdi_chip_by_d2xx_type(unsigned long type);

// The chip's pins, and its name as people know it (an FT-X's from its product string, which FTDI
// programs into it). False for an FT-X whose product string names none known: it is not guessed
// at.
bool ftdi_chip_pins(const FtdiChip& chip, const char* product, PinLayout& pins, const char*& name);

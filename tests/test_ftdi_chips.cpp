// The FTDI chips both fast paths know: an FT-X's pins from its product string, and no chip
// guessed at.
#include <gtest/gtest.h>

#include <string>

#include "link/ftdi_chips.h"

namespace {

TEST(FtdiChips, AnFtXsPinsComeFromItsProductStringAndNoneIsGuessed) {
    const struct {
        const char* product;
        bool known;
        const char* name;
        unsigned char outputs, data;
    } cases[] = {
        {"FT230X Basic UART", true, "FT230X", PIN_TXD | PIN_RTS, PIN_CTS},
        {"FT234XD", true, "FT234X", PIN_TXD | PIN_RTS, PIN_CTS},
        {"FT231X USB UART", true, "FT231X", PIN_TXD | PIN_RTS | PIN_DTR,
         PIN_CTS | PIN_DSR | PIN_DCD | PIN_RI},
        {"USB <-> Serial", false, "", 0, 0},
        {"", false, "", 0, 0},
    };
    // Found alike by the kernel's bcdDevice (Linux) and by D2XX's number (Windows).
    const FtdiChip* by_bcd = ftdi_chip_by_bcd_device(0x1000);
    ASSERT_NE(by_bcd, nullptr);
    EXPECT_EQ(ftdi_chip_by_d2xx_type(9), by_bcd);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        PinLayout pins{};
        const char* name = nullptr;
        EXPECT_EQ(ftdi_chip_pins(*by_bcd, c.product, pins, name), c.known);
        if (!c.known) continue;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(pins.outputs, c.outputs);
        EXPECT_EQ(pins.data, c.data);
    }
}

TEST(FtdiChips, TheOtherChipsHaveEveryPinAndChipsWithoutSyncBitbangAreNotKnown) {
    const struct {
        unsigned bcd_device;
        unsigned long d2xx_type;
        const char* name;
    } chips[] = {{0x0600, 5, "FT232R"},
                 {0x0700, 6, "FT2232H"},
                 {0x0800, 7, "FT4232H"},
                 {0x0900, 8, "FT232H"}};
    for (const auto& c : chips) {
        const FtdiChip* chip = ftdi_chip_by_bcd_device(c.bcd_device);
        ASSERT_NE(chip, nullptr) << c.name;
        EXPECT_EQ(ftdi_chip_by_d2xx_type(c.d2xx_type), chip) << c.name;
        PinLayout pins{};
        const char* name = nullptr;
        EXPECT_TRUE(ftdi_chip_pins(*chip, "", pins, name));
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(pins.data, PIN_CTS | PIN_DSR | PIN_DCD | PIN_RI) << c.name;
    }
    // FT232BM (0x0400) and FT2232C (0x0500) have no synchronous bit-bang the path can use; D2XX's
    // 0 to 4 are the older chips.
    EXPECT_EQ(ftdi_chip_by_bcd_device(0x0400), nullptr);
    EXPECT_EQ(ftdi_chip_by_bcd_device(0x0500), nullptr);
    EXPECT_EQ(ftdi_chip_by_d2xx_type(4), nullptr);
}

}  // namespace

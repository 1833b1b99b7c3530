// The emulated FT232R's chip logic, against FTDI's documented behaviour of synchronous bit-bang
// and of its UART mode's modem lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/ft232r/ft232r_chip.h"

namespace {

constexpr std::uint8_t OUT_REQUEST = 0x40;
constexpr std::uint8_t IN_REQUEST = 0xC0;
constexpr std::uint8_t MODEM_CTRL = 0x01;
constexpr std::uint8_t GET_MODEM_STATUS = 0x05;
constexpr std::uint8_t SET_BITMODE = 0x0B;
constexpr std::uint8_t READ_PINS = 0x0C;
constexpr std::uint16_t SYNC_BITBANG = 0x0400;
constexpr std::uint8_t RTS_PIN = 0x04;
constexpr std::uint8_t CTS_PIN = 0x08;

// A fresh chip with the device's stream; each test gets its own process state through this.
void start(const std::string& bits, const char* lines = "cts") {
    static int count = 0;
    const std::string path = testing::TempDir() + "ft232r_stream_" + std::to_string(getpid()) +
                             "_" + std::to_string(count++);
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(bits.c_str(), file);
    std::fclose(file);
    ChipSettings settings;
    settings.stream = path.c_str();
    settings.lines = lines;
    chip_start(settings);
    std::remove(path.c_str());
}

int request(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint8_t* reply) {
    return chip_vendor_request(type, request, value, 0, reply != nullptr ? 2 : 0, reply);
}

std::vector<std::uint8_t> samples() {
    std::vector<std::uint8_t> all;
    std::uint8_t packet[CHIP_PACKET_BYTES];
    while (chip_in_waiting() > 0) {
        const int bytes = chip_give_in(packet, CHIP_PACKET_BYTES - CHIP_STATUS_BYTES);
        all.insert(all.end(), packet + CHIP_STATUS_BYTES, packet + bytes);
    }
    return all;
}

TEST(EmulatedFt232r, SyncBitBangReadsThePinsBeforeDrivingEachByte) {
    start("");
    ASSERT_EQ(request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0xFF, nullptr), 0);
    const std::uint8_t out[] = {0x55, 0xAA};
    EXPECT_EQ(chip_take_out(out, 2), 2);
    // FTDI's example: pins start at 0xFF; send 0x55, 0xAA; data read = 0xFF, 0x55.
    EXPECT_EQ(samples(), (std::vector<std::uint8_t>{0xFF, 0x55}));
    std::uint8_t pins[2] = {};
    ASSERT_EQ(request(IN_REQUEST, READ_PINS, 0, pins), 1);
    EXPECT_EQ(pins[0], 0xAA);
}

TEST(EmulatedFt232r, TakesAByteOnlyWithRoomForItsSample) {
    start("");
    request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
    std::vector<std::uint8_t> out(CHIP_RX_FIFO + 100, 0xFF);
    EXPECT_EQ(chip_take_out(out.data(), static_cast<int>(out.size())), CHIP_RX_FIFO);
    EXPECT_EQ(chip_in_waiting(), CHIP_RX_FIFO);
    std::uint8_t packet[CHIP_PACKET_BYTES];
    EXPECT_EQ(chip_give_in(packet, 62), 64);  // two status bytes, then 62 samples
    EXPECT_EQ(chip_take_out(out.data(), 100), 62);
}

TEST(EmulatedFt232r, RtsPinLowIsAPulseAndTheDataReadsLowOnItsLine) {
    // Bits 1, 0, 1 on each line in turn: the sample taken while RTS# is low shows the bit.
    const struct {
        const char* lines;
        std::uint8_t pin;
    } cases[] = {{"cts", 0x08}, {"dsr", 0x20}, {"dcd", 0x40}, {"ri", 0x80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        start("101", c.lines);
        request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
        const std::uint8_t idle = 0xFF, pulse = static_cast<std::uint8_t>(0xFF & ~RTS_PIN);
        const std::uint8_t out[] = {pulse, idle, pulse, idle, pulse, idle};
        ASSERT_EQ(chip_take_out(out, 6), 6);
        const std::vector<std::uint8_t> got = samples();
        ASSERT_EQ(got.size(), 6u);
        for (int bit = 0; bit < 3; ++bit) {
            const std::uint8_t during_pulse = got[2 * bit + 1];
            EXPECT_EQ(during_pulse & RTS_PIN, 0);
            EXPECT_EQ((during_pulse & c.pin) == 0, bit != 1) << "bit " << bit;
            EXPECT_EQ(during_pulse & (0xE8 & ~c.pin), 0xE8 & ~c.pin) << "other lines idle";
        }
    }
}

TEST(EmulatedFt232r, UartModeModemControlClocksAndStatusReports) {
    start("10");
    std::uint8_t status[2] = {};
    // RTS and DTR on (value bits 0 and 1, with their enable bits 8 and 9): the first edge.
    request(OUT_REQUEST, MODEM_CTRL, 0x0303, nullptr);
    ASSERT_EQ(request(IN_REQUEST, GET_MODEM_STATUS, 0, status), 2);
    EXPECT_EQ(status[0], 0x11);                         // CTS, and the low nibble's constant 1
    EXPECT_EQ(status[1], 0x60);                         // transmitter empty
    request(OUT_REQUEST, MODEM_CTRL, 0x0200, nullptr);  // RTS off
    request(OUT_REQUEST, MODEM_CTRL, 0x0202, nullptr);  // RTS on: the next bit, 0
    request(IN_REQUEST, GET_MODEM_STATUS, 0, status);
    EXPECT_EQ(status[0], 0x01);
    std::uint8_t pins[2] = {};
    request(IN_REQUEST, READ_PINS, 0, pins);
    EXPECT_EQ(pins[0] & (RTS_PIN | 0x10), 0);  // RTS# and DTR# low: asserted
    EXPECT_EQ(pins[0] & CTS_PIN, CTS_PIN);
}

TEST(EmulatedFt232r, LeavingBitBangGivesTheLinesBackToTheUart) {
    start("1");
    request(OUT_REQUEST, MODEM_CTRL, 0x0301, nullptr);  // DTR on, RTS off
    request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
    std::uint8_t pins[2] = {};
    request(IN_REQUEST, READ_PINS, 0, pins);
    EXPECT_EQ(pins[0] & (RTS_PIN | 0x10), RTS_PIN) << "entering the mode moves no line";
    const std::uint8_t pulse = static_cast<std::uint8_t>(0xFF & ~RTS_PIN & ~0x10);
    chip_take_out(&pulse, 1);
    request(OUT_REQUEST, SET_BITMODE, 0x0000, nullptr);
    request(IN_REQUEST, READ_PINS, 0, pins);
    EXPECT_EQ(pins[0] & (RTS_PIN | 0x10), RTS_PIN) << "RTS off and DTR on, as the UART had them";
}

}  // namespace

// The emulated FTDI chips' logic, against FTDI's documented behaviour of synchronous bit-bang,
// of its UART mode's modem lines and of each chip's packets, FIFOs and pins; and the faults the
// model can be set to make.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/ftdi/ftdi_chip.h"
#include "tests/series_frames.h"

namespace {

// Request types as USB defines them: vendor requests to the device, 0x40 from the host and 0xC0
// towards it.
constexpr std::uint8_t OUT_REQUEST = 0x40;
constexpr std::uint8_t IN_REQUEST = 0xC0;
constexpr std::uint8_t MODEM_CTRL = 0x01;
constexpr std::uint8_t GET_MODEM_STATUS = 0x05;
constexpr std::uint8_t SET_BITMODE = 0x0B;
constexpr std::uint8_t READ_PINS = 0x0C;
// The high byte of the value is the mode, 4, and the low byte is the mask of pins driven as
// outputs. SYNC_BITBANG | 0x15 thus drives bits 0, 2 and 4 (TXD, RTS# and DTR#) and leaves the
// other pins as inputs.
constexpr std::uint16_t SYNC_BITBANG = 0x0400;
constexpr std::uint8_t RTS_PIN = 0x04;
constexpr std::uint8_t CTS_PIN = 0x08;

constexpr std::uint8_t DTR_PIN = 0x10;
constexpr std::uint8_t SIO_RESET = 0x00;
constexpr std::uint8_t READ_EEPROM = 0x90;
// The request index counts ports from 1, while the channel argument of chip_take_out and
// chip_give_in counts from 0. Mixing the two addresses the wrong channel.
constexpr std::uint16_t PORT_A = 1, PORT_B = 2;

std::string temporary(const char* what) {
    static int count = 0;
    // The process id keeps test programs running side by side apart, and the counter keeps calls
    // within one process apart.
    return testing::TempDir() + "ftdi_" + what + "_" + std::to_string(getpid()) + "_" +
           std::to_string(count++);
}

// A fresh chip with the device's stream; each test gets its own process state through this.
void start(const std::string& bits, ChipSettings settings) {
    const std::string path = temporary("stream");
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(bits.c_str(), file);
    std::fclose(file);
    // The pointer is good only until this function returns, when path is destroyed. Since settings
    // is taken by value, the caller's copy never holds it.
    settings.stream = path.c_str();
    chip_start(settings);
    // The file is gone as soon as chip_start returns, so chip_start must have opened or read the
    // stream by then.
    std::remove(path.c_str());
}

void start(const std::string& bits, const char* lines = "cts") {
    ChipSettings settings;
    settings.lines = lines;
    start(bits, settings);
}

// The report's lines named `key`, each as its numbers.
std::vector<std::vector<long long>> report_lines(const char* key) {
    // The report goes through a real file because chip_write_report_lines writes to a FILE.
    // Closing it flushes the text before it is opened again for reading.
    const std::string path = temporary("report");
    std::FILE* file = std::fopen(path.c_str(), "w");
    chip_write_report_lines(file);
    std::fclose(file);
    std::vector<std::vector<long long>> found;
    file = std::fopen(path.c_str(), "r");
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        // The whole first word has to match, so a key that is merely the beginning of another key
        // does not pick up its lines.
        if (name != key) continue;
        std::vector<long long> numbers;
        // Reading stops at the first field that is not a number, or at the end of the line. A line
        // with nothing but its key gives an empty list.
        for (long long n; fields >> n;) numbers.push_back(n);
        found.push_back(numbers);
    }
    std::fclose(file);
    std::remove(path.c_str());
    return found;
}

// Reads the first number of the first matching line. A missing key or a line without numbers
// throws std::out_of_range through at(), which fails the test instead of reading past the vectors.
long long report_value(const char* key) { return report_lines(key).at(0).at(0); }

int request(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint8_t* reply,
            std::uint16_t index = 0) {
    // The requested length follows from reply: two bytes when there is a buffer, none otherwise,
    // so a buffer must have room for two. The tests rely on the result being the number of bytes
    // answered, 0 for an accepted request without data and -1 for a refused one.
    return chip_vendor_request(type, request, value, index, reply != nullptr ? 2 : 0, reply);
}

// `bits` pulses in bit-bang on `channel`: RTS# low, then high, with DTR# low and TXD high.
void clock_pulses(int bits, int channel = 0) {
    // idle is 0xEF and pulse is 0xEB; they differ only in RTS#. DTR# stays low in both, so
    // clocking does not disturb DTR.
    const std::uint8_t idle = static_cast<std::uint8_t>(0xFF & ~DTR_PIN);
    const std::uint8_t pulse = static_cast<std::uint8_t>(idle & ~RTS_PIN);
    for (int i = 0; i < bits; ++i) {
        const std::uint8_t out[] = {pulse, idle};
        // Two bytes a pulse leave two samples in the chip's FIFO, so a caller must drain it with
        // samples() before it fills. A failed ASSERT leaves only this helper; the calling test
        // goes on.
        ASSERT_EQ(chip_take_out(channel, out, 2), 2);
    }
}

// The bits the samples of pulses show on CTS: each pulse's sample is the one after its byte.
std::string cts_bits(const std::vector<std::uint8_t>& got) {
    std::string bits;
    // A sample is taken before its own byte reaches the pins, so the level during pulse n is in
    // the sample of the idle byte after it, at indices 1, 3, 5 and so on. The line is active low:
    // CTS low reads as bit 1. The list must therefore start at a pulse boundary.
    for (std::size_t i = 1; i < got.size(); i += 2) bits += (got[i] & CTS_PIN) ? '0' : '1';
    return bits;
}

// Empties the channel's FIFO packet by packet and joins the data, dropping the status bytes that
// head each packet. What is returned is consumed, so a second call gives only newer samples.
std::vector<std::uint8_t> samples(int channel = 0) {
    std::vector<std::uint8_t> all;
    std::uint8_t packet[CHIP_MAX_PACKET];
    while (chip_in_waiting(channel) > 0) {
        const int bytes = chip_give_in(channel, packet);
        all.insert(all.end(), packet + CHIP_STATUS_BYTES, packet + bytes);
    }
    return all;
}

TEST(EmulatedFt232r, SyncBitBangReadsThePinsBeforeDrivingEachByte) {
    start("");
    ASSERT_EQ(request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0xFF, nullptr), 0);
    const std::uint8_t out[] = {0x55, 0xAA};
    EXPECT_EQ(chip_take_out(0, out, 2), 2);
    // FTDI's example: pins start at 0xFF; send 0x55, 0xAA; data read = 0xFF, 0x55.
    EXPECT_EQ(samples(), (std::vector<std::uint8_t>{0xFF, 0x55}));
    // The last byte driven, 0xAA, has no sample of its own because no byte follows it. Only
    // reading the pins directly shows that it arrived.
    std::uint8_t pins[2] = {};
    ASSERT_EQ(request(IN_REQUEST, READ_PINS, 0, pins), 1);
    EXPECT_EQ(pins[0], 0xAA);
}

TEST(EmulatedFt232r, TakesAByteOnlyWithRoomForItsSample) {
    start("");
    request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
    // Offers 100 bytes more than the 256-sample FIFO holds. The surplus must be refused rather
    // than taken with its samples lost, and after one packet has carried off 62 samples exactly 62
    // more bytes fit.
    std::vector<std::uint8_t> out(256 + 100, 0xFF);
    EXPECT_EQ(chip_take_out(0, out.data(), static_cast<int>(out.size())), 256);
    EXPECT_EQ(chip_in_waiting(0), 256);
    std::uint8_t packet[CHIP_MAX_PACKET];
    EXPECT_EQ(chip_give_in(0, packet), 64);  // two status bytes, then 62 samples
    EXPECT_EQ(chip_take_out(0, out.data(), 100), 62);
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
        ASSERT_EQ(chip_take_out(0, out, 6), 6);
        const std::vector<std::uint8_t> got = samples();
        ASSERT_EQ(got.size(), 6u);
        for (int bit = 0; bit < 3; ++bit) {
            const std::uint8_t during_pulse = got[2 * bit + 1];
            EXPECT_EQ(during_pulse & RTS_PIN, 0);
            // The stream is 1, 0, 1, so only the middle pulse leaves the line high; a data bit of
            // 1 pulls it low.
            EXPECT_EQ((during_pulse & c.pin) == 0, bit != 1) << "bit " << bit;
            // 0xE8 covers the four inputs CTS, DSR, DCD and RI. With the tested one masked out,
            // for instance 0xE0 for CTS, the others must all read high.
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
    // Only the enable bit for RTS (bit 9) is set in this request and the next, so DTR keeps the
    // state it was given first. The pin check at the end relies on that.
    request(OUT_REQUEST, MODEM_CTRL, 0x0200, nullptr);  // RTS off
    request(OUT_REQUEST, MODEM_CTRL, 0x0202, nullptr);  // RTS on: the next bit, 0
    request(IN_REQUEST, GET_MODEM_STATUS, 0, status);
    EXPECT_EQ(status[0], 0x01);
    std::uint8_t pins[2] = {};
    request(IN_REQUEST, READ_PINS, 0, pins);
    EXPECT_EQ(pins[0] & (RTS_PIN | 0x10), 0);  // RTS# and DTR# low: asserted
    EXPECT_EQ(pins[0] & CTS_PIN, CTS_PIN);
}

// Bit-bang and the UART each have their own idea of RTS and DTR. The byte driven here pulls RTS#
// low, against the UART's RTS off; on leaving the mode the pin must go back high, which shows that
// the UART's setting outlived the bit-bang writes.
TEST(EmulatedFt232r, LeavingBitBangGivesTheLinesBackToTheUart) {
    start("1");
    request(OUT_REQUEST, MODEM_CTRL, 0x0301, nullptr);  // DTR on, RTS off
    request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
    std::uint8_t pins[2] = {};
    request(IN_REQUEST, READ_PINS, 0, pins);
    EXPECT_EQ(pins[0] & (RTS_PIN | 0x10), RTS_PIN) << "entering the mode moves no line";
    const std::uint8_t pulse = static_cast<std::uint8_t>(0xFF & ~RTS_PIN & ~0x10);
    chip_take_out(0, &pulse, 1);
    request(OUT_REQUEST, SET_BITMODE, 0x0000, nullptr);
    request(IN_REQUEST, READ_PINS, 0, pins);
    EXPECT_EQ(pins[0] & (RTS_PIN | 0x10), RTS_PIN) << "RTS off and DTR on, as the UART had them";
}

TEST(EmulatedFtdi, EachChipsPacketsFifoAndIdentity) {
    const struct {
        ChipKind kind;
        bool full_speed;
        int packet;
        int rx_fifo;
        std::uint16_t product_id, bcd_device;
    } cases[] = {
        {CHIP_FT232R, false, 64, 256, 0x6001, 0x0600},
        {CHIP_FT2232H, false, 512, 4096, 0x6010, 0x0700},
        {CHIP_FT2232H, true, 64, 4096, 0x6010, 0x0700},
        {CHIP_FT232H, false, 512, 1024, 0x6014, 0x0900},
        {CHIP_FT230X, false, 64, 512, 0x6015, 0x1000},
        {CHIP_FT231X, false, 64, 512, 0x6015, 0x1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(chip_model(c.kind).name + std::string(c.full_speed ? " at full speed" : ""));
        ChipSettings settings;
        settings.kind = c.kind;
        // At full speed the FT2232H uses 64-byte packets but keeps its 4096-byte FIFO, so packet
        // size and FIFO size have to be checked separately.
        settings.full_speed = c.full_speed;
        start("1", settings);
        EXPECT_EQ(chip_packet_bytes(), c.packet);
        EXPECT_EQ(chip_this_model().product_id, c.product_id);
        EXPECT_EQ(chip_this_model().bcd_device, c.bcd_device);
        request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr, PORT_A);
        // Bytes of 0xFF never lower RTS#, so filling the FIFO clocks nothing out of the device.
        std::vector<std::uint8_t> out(c.rx_fifo + 1000, 0xFF);
        EXPECT_EQ(chip_take_out(0, out.data(), static_cast<int>(out.size())), c.rx_fifo);
        // Two status bytes once a packet, then a packet's worth of samples.
        std::uint8_t packet[CHIP_MAX_PACKET];
        int bytes_left = c.rx_fifo, packets = 0;
        while (chip_in_waiting(0) > 0) {
            const int bytes = chip_give_in(0, packet);
            // The last packet may be short: it carries whatever is left, still behind its two
            // status bytes.
            const int data = bytes_left < c.packet - 2 ? bytes_left : c.packet - 2;
            ASSERT_EQ(bytes, 2 + data);
            // Only the constant low nibble is compared; the high nibble carries the modem lines.
            EXPECT_EQ(packet[0] & 0x0F, 0x01) << "packet " << packets;
            EXPECT_EQ(packet[1], 0x60);
            bytes_left -= data;
            ++packets;
        }
        // The FIFO size divided by the data bytes in a packet, rounded up. For 256 samples and
        // 64-byte packets, (256 + 61) / 62 = 5: four full packets of 62 and one of 8.
        EXPECT_EQ(packets, (c.rx_fifo + c.packet - 3) / (c.packet - 2));
    }
}

TEST(EmulatedFtdi, Ft2232hChannelsAreApartAndWIndexNamesThePort) {
    for (int port : {0, 1}) {
        SCOPED_TRACE(port == 0 ? "device on A" : "device on B");
        ChipSettings settings;
        settings.kind = CHIP_FT2232H;
        settings.port = port;
        start("1011", settings);
        const std::uint16_t device = port == 0 ? PORT_A : PORT_B;
        const std::uint16_t other = port == 0 ? PORT_B : PORT_A;
        ASSERT_EQ(request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr, device), 0);
        clock_pulses(4, port);
        EXPECT_EQ(cts_bits(samples(port)), "1011");
        EXPECT_EQ(report_value("pulses"), 4);
        // The other channel is still in UART mode and its lines idle; asking it moves nothing.
        std::uint8_t status[2] = {};
        ASSERT_EQ(request(IN_REQUEST, GET_MODEM_STATUS, 0, status, other), 2);
        EXPECT_EQ(status[0], 0x01);
        // Turning RTS on would be a clock edge on the device's own channel. Here it must leave the
        // pulse count at 4, and together with the status request above it makes the two requests
        // counted for the other channel.
        request(OUT_REQUEST, MODEM_CTRL, 0x0202, nullptr, other);
        EXPECT_EQ(report_value("pulses"), 4);
        EXPECT_EQ(report_value("other_channel_requests"), 2);
        EXPECT_EQ(chip_in_waiting(1 - port), 0);
        EXPECT_EQ(request(OUT_REQUEST, MODEM_CTRL, 0x0202, nullptr, 3), -1) << "no port C";
    }
}

// A dropped or repeated sample shifts all later ones by one place, so cts_bits then reads between
// pulses. If the device holds its bit there, dropping pulse 3 of 101100 gives 10110, which looks
// like plausible data; if it shows the bit only during RTS, the same places read 0 and give 10000.
// The pulse count stays at 6 throughout, as the fault touches the samples and not the clock.
TEST(EmulatedFtdi, OneSampleDroppedOrRepeatedAtTheChosenPulse) {
    // Each sample as RTS shows it (P: asserted, the pulse's; i: between pulses), and the bits the
    // samples at the pulses' places read; the device holds its bit between pulses, or shows it
    // only while RTS is asserted.
    const struct {
        const char* name;
        long drop_at, repeat_at;
        bool bit_while_rts;
        const char* rts;
        const char* bits;
    } cases[] = {
        {"none", -1, -1, false, "iPiPiPiPiPiP", "101100"},
        {"pulse 3 dropped", 3, -1, false, "iPiPiiPiPiP", "10110"},
        {"pulse 3 repeated", -1, 3, false, "iPiPiPPiPiPiP", "101110"},
        {"none, the bit only while RTS is asserted", -1, -1, true, "iPiPiPiPiPiP", "101100"},
        {"pulse 3 dropped, the bit only while RTS is asserted", 3, -1, true, "iPiPiiPiPiP",
         "10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChipSettings settings;
        settings.drop_at = c.drop_at;
        settings.repeat_at = c.repeat_at;
        settings.bit_while_rts = c.bit_while_rts;
        start("101100", settings);
        request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
        clock_pulses(6);
        const std::vector<std::uint8_t> got = samples();
        std::string rts;
        for (std::uint8_t sample : got) rts += (sample & RTS_PIN) ? 'i' : 'P';
        EXPECT_EQ(rts, c.rts);
        EXPECT_EQ(cts_bits(got), c.bits);
        // Pulses are numbered from 1 and -1 means no fault.
        EXPECT_EQ(report_value("dropped_samples"), c.drop_at > 0 ? 1 : 0);
        EXPECT_EQ(report_value("repeated_samples"), c.repeat_at > 0 ? 1 : 0);
        EXPECT_EQ(report_value("pulses"), 6);
    }
}

TEST(EmulatedFtdi, StopsTakingAndGivingFromTheChosenPulse) {
    ChipSettings settings;
    settings.stop_at = 3;
    start("111111", settings);
    request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
    clock_pulses(2);
    EXPECT_TRUE(chip_answering());
    const std::uint8_t pulse = static_cast<std::uint8_t>(0xFF & ~RTS_PIN & ~DTR_PIN);
    // The pulse that triggers the stop is itself still taken; the refusal begins with the next
    // byte, which returns 0 instead of an error.
    EXPECT_EQ(chip_take_out(0, &pulse, 1), 1);  // the third pulse's edge
    EXPECT_FALSE(chip_answering());
    EXPECT_EQ(chip_take_out(0, &pulse, 1), 0);
    // Still on the bus: its requests are answered, and it goes back to UART mode.
    EXPECT_EQ(request(OUT_REQUEST, SET_BITMODE, 0x0000, nullptr), 0);
    EXPECT_EQ(report_value("stopped"), 1);
    EXPECT_EQ(report_value("bitmode_at_exit"), 0);
}

TEST(EmulatedFtdi, RefusesTheChosenRequestAtItsChosenOccurrence) {
    const struct {
        long occurrence;
        int answers[3];
    } cases[] = {{0, {-1, -1, -1}}, {1, {-1, 0, 0}}, {2, {0, -1, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.occurrence);
        ChipSettings settings;
        settings.refuse_request = SET_BITMODE;
        settings.refuse_occurrence = c.occurrence;
        start("", settings);
        for (int i = 0; i < 3; ++i) {
            // This request is interleaved to show that the refusal picks out one request code and
            // that occurrences are counted for each code by itself.
            EXPECT_EQ(request(OUT_REQUEST, MODEM_CTRL, 0x0101, nullptr), 0) << "others answered";
            EXPECT_EQ(request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr), c.answers[i])
                << "time " << i + 1;
        }
        const auto log = report_lines("request");
        ASSERT_EQ(log.size(), 6u);
        for (int i = 0; i < 3; ++i) {
            // Code, value, index, occurrence, transfers, bit-bang bytes, refused.
            EXPECT_EQ(log[2 * i + 1][0], SET_BITMODE);
            EXPECT_EQ(log[2 * i + 1][3], i + 1);
            EXPECT_EQ(log[2 * i + 1][6], c.answers[i] < 0 ? 1 : 0);
        }
    }
}

TEST(EmulatedFtdi, RecordsDtrWithTheModeAndTransfersAtEachChange) {
    const struct {
        const char* name;
        int latch_at_entry;
        bool reset_drops_lines;
        // Each change after the open: level, bit mode, transfers, bit-bang bytes.
        std::vector<std::vector<long long>> changes;
    } cases[] = {
        {"latch kept", -1, false, {}},
        {"latch all high: DTR# deasserted until the first byte",
         0xFF,
         false,
         {{0, 4, 2, 0}, {1, 4, 3, 1}}},
        {"latch all zero: DTR# asserted", 0x00, false, {}},
        {"the SIO reset drops DTR", -1, true, {{0, 0, 2, 0}, {1, 0, 3, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChipSettings settings;
        settings.latch_at_entry = c.latch_at_entry;
        settings.reset_drops_lines = c.reset_drops_lines;
        start("1", settings);
        // The test counts transfers itself, each time before the request, so a change caused by
        // the first request is recorded with transfer 1, by the second with 2.
        chip_count_transfer();
        request(OUT_REQUEST, MODEM_CTRL, 0x0301, nullptr);  // the open: DTR on
        chip_count_transfer();
        if (c.reset_drops_lines) {
            request(OUT_REQUEST, SIO_RESET, 0, nullptr);
            chip_count_transfer();
            request(OUT_REQUEST, MODEM_CTRL, 0x0101, nullptr);
        } else {
            // With a latch of 0xFF, entering the mode lifts DTR# and records {0, 4, 2, 0}: DTR
            // off, mode 4, second transfer, no bytes yet. The first byte of the pulse below lowers
            // it again as {1, 4, 3, 1}. A latch that leaves DTR# low records nothing, since only
            // changes of level are logged.
            request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
            chip_count_transfer();
            clock_pulses(1);
        }
        std::vector<std::vector<long long>> changes;
        for (auto record : report_lines("dtr")) {
            ASSERT_EQ(record.size(), 5u);
            // The time differs from run to run and cannot be compared.
            record.pop_back();  // the time
            changes.push_back(record);
        }
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes[0], (std::vector<long long>{1, 0, 1, 0})) << "raised at open";
        changes.erase(changes.begin());
        EXPECT_EQ(changes, c.changes);
    }
}

TEST(EmulatedFtdi, TheLatchAtEntryIsWhatThePinsShow) {
    const struct {
        int latch_at_entry;
        std::uint8_t pins;  // outputs TXD, RTS#, DTR# from the latch; the inputs idle high
        long pulses;        // RTS# driven low is an edge
    } cases[] = {{-1, 0xEF, 0}, {0x00, 0xEA, 1}, {0xFF, 0xFF, 0}, {0xF9, 0xFB, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latch_at_entry);
        ChipSettings settings;
        settings.latch_at_entry = c.latch_at_entry;
        start("", settings);
        request(OUT_REQUEST, MODEM_CTRL, 0x0301, nullptr);  // DTR on, RTS off
        request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
        std::uint8_t pins[2] = {};
        ASSERT_EQ(request(IN_REQUEST, READ_PINS, 0, pins), 1);
        EXPECT_EQ(pins[0], c.pins);
        EXPECT_EQ(report_value("pulses"), c.pulses);
    }
}

TEST(EmulatedFtdi, Ft230xHasOnlyCtsAndItsMissingPinsReadLow) {
    for (ChipKind kind : {CHIP_FT230X, CHIP_FT231X}) {
        SCOPED_TRACE(chip_model(kind).name);
        ChipSettings settings;
        settings.kind = kind;
        settings.lines = "all";  // the device drives every input it has
        start("0", settings);
        request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
        clock_pulses(1);
        const std::vector<std::uint8_t> got = samples();
        ASSERT_EQ(got.size(), 2u);
        // Bit 0: nothing asserted, every input the chip has reads high.
        EXPECT_EQ(got[1], kind == CHIP_FT230X ? 0x0B : 0xEB);
        std::uint8_t status[2] = {};
        request(OUT_REQUEST, SET_BITMODE, 0x0000, nullptr);
        request(IN_REQUEST, GET_MODEM_STATUS, 0, status);
        // A missing pin reads low, which on a real line would mean asserted. The modem status must
        // not report it so.
        EXPECT_EQ(status[0], 0x01);
    }
    ChipSettings settings;
    settings.kind = CHIP_FT230X;
    settings.lines = "all";
    start("1", settings);
    // The edge brings out bit 1, which the device puts on every line at once. Any line the chip
    // lacks must stay out of the status, leaving CTS alone.
    request(OUT_REQUEST, MODEM_CTRL, 0x0202, nullptr);
    std::uint8_t status[2] = {};
    request(IN_REQUEST, GET_MODEM_STATUS, 0, status);
    EXPECT_EQ(status[0], 0x11) << "CTS only, in UART mode";
}

// The product string in the MTP memory, where its pointer says, as a string descriptor.
std::string mtp_product() {
    std::uint8_t word[2];
    chip_vendor_request(IN_REQUEST, READ_EEPROM, 0, 8, 2, word);
    // Memory is read as 16-bit words, but the pointer word holds a byte offset and a byte length.
    const int at = word[0], size = word[1];
    std::string text;
    // Starts past the descriptor's length and type bytes and takes the low byte of each UTF-16
    // unit, which is enough for ASCII names. The 17 characters of "FT230X Basic UART" make a
    // descriptor of 2 + 2 * 17 = 36 bytes.
    for (int i = 2; i < size; i += 2) {
        chip_vendor_request(IN_REQUEST, READ_EEPROM, 0, static_cast<std::uint16_t>((at + i) / 2), 2,
                            word);
        // The remainder picks the right half of the word when the text starts at an odd offset.
        text += static_cast<char>(word[(at + i) % 2]);
    }
    return text;
}

TEST(EmulatedFtdi, FtxProductStringAsShippedInTheMtpWithASoundChecksum) {
    const struct {
        ChipKind kind;
        const char* product;
        const char* expected;
    } cases[] = {{CHIP_FT230X, nullptr, "FT230X Basic UART"},
                 {CHIP_FT231X, nullptr, "FT231X USB UART"},
                 {CHIP_FT230X, "USB-Serial Cable", "USB-Serial Cable"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ChipSettings settings;
        settings.kind = c.kind;
        settings.product = c.product;
        start("", settings);
        // With product left null the model's own name is expected; a name set by the test replaces
        // it. The same text must come both from chip_product and from the memory, which are read
        // by separate routes.
        EXPECT_STREQ(chip_product(), c.expected);
        EXPECT_EQ(mtp_product(), c.expected);
        // FTDI's checksum, the user area (words 0x12 to 0x3F) left out, in word 0x7F.
        std::uint16_t checksum = 0xAAAA;
        std::uint8_t word[2];
        for (int i = 0; i < 0x7F; ++i) {
            if (i >= 0x12 && i < 0x40) continue;
            chip_vendor_request(IN_REQUEST, READ_EEPROM, 0, static_cast<std::uint16_t>(i), 2, word);
            checksum ^= static_cast<std::uint16_t>(word[0] | (word[1] << 8));
            // Rotates left by one bit within 16 bits: 0xAAAA would become 0x5555. The rotation
            // makes the order of the words count, so they must be read upwards from 0, each mixed
            // in before the turn.
            checksum = static_cast<std::uint16_t>((checksum << 1) | (checksum >> 15));
        }
        chip_vendor_request(IN_REQUEST, READ_EEPROM, 0, 0x7F, 2, word);
        EXPECT_EQ(word[0] | (word[1] << 8), checksum);
    }
}

}  // namespace

namespace {

TEST(EmulatedFtdi, TheDeviceSendsFrameAfterFrameUpToTheCountSetInBitBang) {
    using namespace series_frames;
    const std::vector<unsigned char> frame = random_frame(32);
    const std::string stream = stream_of(frame);
    // A count of 0 means that the device never stops sending.
    for (const long frames : {1L, 2L, 0L}) {
        SCOPED_TRACE(frames);
        ChipSettings settings;
        settings.frames = frames;
        settings.tail = 1;
        start(stream, settings);
        request(OUT_REQUEST, SET_BITMODE, SYNC_BITBANG | 0x15, nullptr);
        // Long enough for the first stream, two further periods and 300 bits more, so that the run
        // reaches past the third frame and shows whether a fourth begins.
        const long pulses = static_cast<long>(stream.size()) + 2L * PERIOD_BITS + 300;
        std::string got;
        // 100 pulses leave 200 samples, below the 256 the FIFO holds. Draining after each chunk
        // also starts every batch at a pulse boundary, as cts_bits needs.
        constexpr int CHUNK = 100;  // within the chip FIFO's room for samples
        for (long done = 0; done < pulses; done += CHUNK) {
            clock_pulses(CHUNK);
            got += cts_bits(samples());
        }
        // Whole chunks may clock more bits than asked for; the excess is cut off.
        got.resize(pulses);
        if (frames == 0) {
            // Frame 4 follows at once.
            expect_series(got.substr(0, stream.size() + 2L * PERIOD_BITS), stream, frame, 3, '?');
            EXPECT_EQ(got.substr(stream.size() + 2L * PERIOD_BITS),
                      (start_pattern() + bits_of(frame_of(frame, 4))).substr(0, 300));
        } else {
            expect_series(got, stream, frame, frames, '1');
        }
    }
}

}  // namespace

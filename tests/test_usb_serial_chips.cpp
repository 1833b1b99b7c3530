// The emulated PL2303 (HXD and HXN), CH340, CP2102 and CDC-ACM chips, apart from their USB
// transport, against what their Linux drivers send and read: the lines in each chip's own encoding,
// live where the chip has a read, and in reports only on change, after the delay set and no sooner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "emulator/usb_serial/modem_device.h"
#include "emulator/usb_serial/usb_serial_chips.h"
#include "tests/series_frames.h"

namespace {

long long fake_now = 0;
long long fake_clock() { return fake_now; }

enum Kind { PL2303, CH340, CP2102, CDC_ACM, PL2303HXN };

const UsbChip& chip_of(Kind kind, bool high_speed = false) {
    switch (kind) {
        case PL2303:
            return pl2303_chip(high_speed);
        case PL2303HXN:
            return pl2303hxn_chip(high_speed);
        case CH340:
            return ch340_chip(high_speed);
        case CP2102:
            return cp2102_chip(high_speed);
        default:
            return cdc_acm_chip(high_speed);
    }
}

// A fresh device with `bits` and a fresh chip; the clock at 0 and under the test's hand.
const UsbChip& start(Kind kind, const std::string& bits, ModemSettings settings = {}) {
    static int count = 0;
    const std::string path = testing::TempDir() + "usb_serial_stream_" + std::to_string(getpid()) +
                             "_" + std::to_string(count++);
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(bits.c_str(), file);
    std::fclose(file);
    settings.stream = path.c_str();
    settings.reports = kind != CP2102;
    fake_now = 0;
    modem_set_clock(fake_clock);
    modem_start(settings);
    std::remove(path.c_str());
    return chip_of(kind);
}

int out(const UsbChip& chip, std::uint8_t type, std::uint8_t request, std::uint16_t value,
        std::uint16_t index = 0, const std::vector<std::uint8_t>& data = {}) {
    std::uint8_t reply[64];
    return chip.control(type, request, value, index, static_cast<std::uint16_t>(data.size()),
                        data.empty() ? nullptr : data.data(), static_cast<int>(data.size()), reply);
}

std::vector<std::uint8_t> in(const UsbChip& chip, std::uint8_t type, std::uint8_t request,
                             std::uint16_t value, std::uint16_t length) {
    std::uint8_t reply[64] = {};
    const int got = chip.control(type, request, value, 0, length, nullptr, 0, reply);
    if (got < 0) return {};
    return std::vector<std::uint8_t>(reply, reply + got);
}

// RTS and DTR through each chip's own modem-control request.
void drive(Kind kind, const UsbChip& chip, bool rts, bool dtr) {
    switch (kind) {
        case PL2303:
        case PL2303HXN:
        case CDC_ACM:
            ASSERT_EQ(out(chip, 0x21, 0x22, (rts ? 2 : 0) | (dtr ? 1 : 0)), 0);
            break;
        case CH340:  // the complement, as ch341 sends it
            ASSERT_EQ(out(chip, 0x40, 0xA4,
                          static_cast<std::uint16_t>(~((rts ? 0x40 : 0) | (dtr ? 0x20 : 0)))),
                      0);
            break;
        case CP2102:
            ASSERT_EQ(out(chip, 0x41, 0x07, 0x0300 | (rts ? 2 : 0) | (dtr ? 1 : 0)), 0);
            break;
    }
}

// What a poll of the interrupt endpoint brings, all packets of one report together.
std::vector<std::uint8_t> poll(const UsbChip& chip) {
    std::vector<std::uint8_t> all;
    const std::uint8_t* d = chip.config_descriptor;
    const int total = d[2] | (d[3] << 8);
    std::uint8_t endpoint = 0;
    int max_packet = 0;
    for (int at = 0; at < total; at += d[at]) {
        if (d[at + 1] == 5 && (d[at + 3] & 3) == 3) {
            endpoint = d[at + 2];
            max_packet = d[at + 4];
        }
    }
    if (endpoint == 0) return all;
    std::uint8_t packet[64];
    int got;
    while ((got = chip.interrupt_in(endpoint, packet, max_packet)) > 0) {
        all.insert(all.end(), packet, packet + got);
        if (got < max_packet) break;
    }
    return all;
}

std::map<std::string, long long> report(const UsbChip& chip) {
    std::FILE* file = std::tmpfile();
    chip.write_report(file);
    std::rewind(file);
    std::map<std::string, long long> values;
    char name[64];
    long long value;
    while (std::fscanf(file, "%63s %lld", name, &value) == 2) values[name] = value;
    std::fclose(file);
    return values;
}

// The lines as the chip's live read gives them, in its own encoding, decoded.
int live_read(Kind kind, const UsbChip& chip) {
    if (kind == CH340) {
        const auto r = in(chip, 0xC0, 0x95, 0x0706, 2);
        EXPECT_EQ(r.size(), 2u);  // ch341 takes nothing short
        const int low = ~r[0] & 0x0F;
        return ((low & 1) ? MODEM_CTS : 0) | ((low & 2) ? MODEM_DSR : 0) |
               ((low & 4) ? MODEM_RI : 0) | ((low & 8) ? MODEM_DCD : 0);
    }
    if (kind == CP2102) {
        const auto r = in(chip, 0xC1, 0x08, 0, 1);
        EXPECT_EQ(r.size(), 1u);
        return ((r[0] & 0x10) ? MODEM_CTS : 0) | ((r[0] & 0x20) ? MODEM_DSR : 0) |
               ((r[0] & 0x40) ? MODEM_RI : 0) | ((r[0] & 0x80) ? MODEM_DCD : 0);
    }
    if (kind == PL2303HXN) {
        const auto r = in(chip, 0xC0, 0x81, 0x0080, 1);  // active low
        EXPECT_EQ(r.size(), 1u);
        const int low = r.empty() ? 0 : ~r[0];
        return ((low & 0x08) ? MODEM_CTS : 0) | ((low & 0x20) ? MODEM_DSR : 0) |
               ((low & 0x80) ? MODEM_RI : 0) | ((low & 0x40) ? MODEM_DCD : 0);
    }
    const auto r = in(chip, 0xC0, 0x01, 0x0087, 1);  // PL2303 HXD, active low
    EXPECT_EQ(r.size(), 1u);
    const int low = r.empty() ? 0 : ~r[0];
    return ((low & 8) ? MODEM_CTS : 0) | ((low & 4) ? MODEM_DSR : 0) | ((low & 1) ? MODEM_RI : 0) |
           ((low & 2) ? MODEM_DCD : 0);
}

// The lines as a report gives them, decoded as each driver decodes it.
int reported_lines(Kind kind, const std::vector<std::uint8_t>& r) {
    if (kind == PL2303 || kind == PL2303HXN) {
        EXPECT_EQ(r.size(), 10u);
        const int s = r[8];
        return ((s & 0x80) ? MODEM_CTS : 0) | ((s & 0x02) ? MODEM_DSR : 0) |
               ((s & 0x08) ? MODEM_RI : 0) | ((s & 0x01) ? MODEM_DCD : 0);
    }
    if (kind == CH340) {
        EXPECT_GE(r.size(), 4u);
        const int s = ~r[2] & 0x0F;
        return ((s & 1) ? MODEM_CTS : 0) | ((s & 2) ? MODEM_DSR : 0) | ((s & 4) ? MODEM_RI : 0) |
               ((s & 8) ? MODEM_DCD : 0);
    }
    EXPECT_EQ(r.size(), 10u);  // CDC SERIAL_STATE: header, then two bytes
    EXPECT_EQ(r[0], 0xA1);
    EXPECT_EQ(r[1], 0x20);
    EXPECT_EQ(r[6], 2);
    const int s = r[8];
    return ((s & 0x02) ? MODEM_DSR : 0) | ((s & 0x08) ? MODEM_RI : 0) |
           ((s & 0x01) ? MODEM_DCD : 0);
}

const struct {
    const char* name;
    int line;
} LINES[] = {{"cts", MODEM_CTS}, {"dsr", MODEM_DSR}, {"ri", MODEM_RI}, {"dcd", MODEM_DCD}};

TEST(EmulatedUsbSerial, LiveReadsGiveEachLineAsItIsNow) {
    for (Kind kind : {PL2303, PL2303HXN, CH340, CP2102}) {
        for (const auto& line : LINES) {
            SCOPED_TRACE(std::to_string(kind) + " " + line.name);
            ModemSettings settings;
            settings.lines = line.name;
            const UsbChip& chip = start(kind, "101", settings);
            drive(kind, chip, false, true);
            EXPECT_EQ(live_read(kind, chip), 0);
            // Each rising edge presents the next bit, and the read sees it at once.
            for (const int bit : {1, 0, 1}) {
                drive(kind, chip, true, true);
                EXPECT_EQ(live_read(kind, chip), bit ? line.line : 0);
                drive(kind, chip, false, true);
            }
            const auto counts = report(chip);
            EXPECT_EQ(counts.at("pulses"), 3);
            EXPECT_EQ(counts.at("status_requests"), 4);
            EXPECT_EQ(counts.at("status_requests_rts_low"), 1);
            EXPECT_EQ(counts.at("unsampled_pulses"), 0);
            EXPECT_EQ(counts.at("unknown_requests"), 0);
        }
    }
}

TEST(EmulatedUsbSerial, ReportsCarryEachLineInTheDriversEncoding) {
    for (Kind kind : {PL2303, PL2303HXN, CH340, CDC_ACM}) {
        for (const auto& line : LINES) {
            if (kind == CDC_ACM && line.line == MODEM_CTS) continue;  // below
            SCOPED_TRACE(std::to_string(kind) + " " + line.name);
            ModemSettings settings;
            settings.lines = line.name;
            const UsbChip& chip = start(kind, "10", settings);
            EXPECT_TRUE(poll(chip).empty()) << "nothing has changed yet";
            drive(kind, chip, true, true);
            EXPECT_EQ(reported_lines(kind, poll(chip)), line.line);
            EXPECT_TRUE(poll(chip).empty()) << "one report for one change";
            drive(kind, chip, false, true);
            EXPECT_TRUE(poll(chip).empty()) << "the device holds its bit: no change";
            drive(kind, chip, true, true);
            EXPECT_EQ(reported_lines(kind, poll(chip)), 0);
            EXPECT_EQ(report(chip).at("line_reports"), 2);
        }
    }
}

TEST(EmulatedUsbSerial, CdcAcmHasNoCtsAndSplitsItsNotificationIntoPackets) {
    ModemSettings settings;
    settings.lines = "cts";
    const UsbChip& chip = start(CDC_ACM, "1", settings);
    drive(CDC_ACM, chip, true, true);
    EXPECT_TRUE(poll(chip).empty()) << "the class cannot say CTS";
    settings.lines = "dsr";
    const UsbChip& again = start(CDC_ACM, "1", settings);
    drive(CDC_ACM, again, true, true);
    std::uint8_t packet[64];
    EXPECT_EQ(again.interrupt_in(0x82, packet, 8), 8);
    EXPECT_EQ(again.interrupt_in(0x82, packet, 8), 2);  // the rest at the next poll
    EXPECT_EQ(packet[0], 0x02) << "DSR";
    EXPECT_EQ(report(again).at("serial_state_notifications"), 1);
}

TEST(EmulatedUsbSerial, AReportWaitsForItsDelayAndTheLateOneForLonger) {
    for (Kind kind : {PL2303, CH340, CDC_ACM}) {
        SCOPED_TRACE(kind);
        ModemSettings settings;
        settings.lines = "dcd";
        settings.report_delay_ns = 300000;
        settings.late_report_at = 3;
        settings.late_by_ns = 5000000;
        const UsbChip& chip = start(kind, "101", settings);
        drive(kind, chip, true, true);  // edge 1: 1
        fake_now = 299999;
        EXPECT_TRUE(poll(chip).empty()) << "too soon";
        fake_now = 300000;
        EXPECT_EQ(reported_lines(kind, poll(chip)), MODEM_DCD);
        drive(kind, chip, false, true);
        drive(kind, chip, true, true);  // edge 2: 0
        fake_now = 700000;
        EXPECT_EQ(reported_lines(kind, poll(chip)), 0);
        drive(kind, chip, false, true);
        drive(kind, chip, true, true);  // edge 3: 1, late
        fake_now = 1100000;
        drive(kind, chip, false, true);
        drive(kind, chip, true, true);  // edge 4: the tail, 0, waits behind the late one
        fake_now = 700000 + 300000 + 5000000 - 1;
        EXPECT_TRUE(poll(chip).empty()) << "made late: nothing meanwhile";
        fake_now += 1;
        // By then the lines went back: the late change and the next go out as one, which is no
        // change at all from what was reported.
        EXPECT_TRUE(poll(chip).empty());
        const auto counts = report(chip);
        EXPECT_EQ(counts.at("line_reports"), 2);
        EXPECT_EQ(counts.at("line_changes"), 4);
        EXPECT_EQ(counts.at("line_changes_not_reported"), 2);
        EXPECT_EQ(counts.at("report_latency_max_us"), 400);  // the second, polled late
    }
}

TEST(EmulatedUsbSerial, ALateReportOfARealChangeArrivesWithTheStateAtThatTime) {
    ModemSettings settings;
    settings.lines = "dsr";
    settings.late_report_at = 2;
    settings.late_by_ns = 2000000;
    const UsbChip& chip = start(PL2303, "1011", settings);
    drive(PL2303, chip, true, true);
    EXPECT_EQ(reported_lines(PL2303, poll(chip)), MODEM_DSR);
    drive(PL2303, chip, false, true);
    drive(PL2303, chip, true, true);  // edge 2: 0, late
    fake_now = 1999999;
    EXPECT_TRUE(poll(chip).empty());
    fake_now = 2000000;
    const auto r = poll(chip);
    EXPECT_EQ(reported_lines(PL2303, r), 0);
    const auto counts = report(chip);
    EXPECT_EQ(counts.at("late_reports"), 1);
    EXPECT_EQ(counts.at("report_latency_max_us"), 2000);
}

// Held until the host moves RTS: nothing goes out while RTS stands, however long; then the
// report goes out at once, not at the endpoint's next poll, and the change the fall makes (a
// device that idles while RTS is low) waits in turn for the next move.
TEST(EmulatedUsbSerial, AChangeHeldUntilRtsMovesIsReportedAheadOfTheMove) {
    for (Kind kind : {PL2303, CH340, CDC_ACM}) {
        SCOPED_TRACE(kind);
        ModemSettings settings;
        settings.lines = "dsr";
        settings.idle_while_rts_low = 0;
        settings.report_delay_ns = 100000;
        settings.late_report_at = 2;
        settings.late_until_rts_moves = true;
        const UsbChip& chip = start(kind, "11", settings);
        drive(kind, chip, true, true);  // edge 1: 1
        fake_now = 100000;
        EXPECT_EQ(reported_lines(kind, poll(chip)), MODEM_DSR);
        drive(kind, chip, false, true);
        fake_now = 200000;
        EXPECT_EQ(reported_lines(kind, poll(chip)), 0);
        fake_now = 1000000;
        drive(kind, chip, true, true);  // edge 2: 1, held
        EXPECT_FALSE(modem_report_now());
        fake_now = 60000000;
        EXPECT_TRUE(poll(chip).empty());
        drive(kind, chip, false, true);
        EXPECT_TRUE(modem_report_now());
        EXPECT_EQ(reported_lines(kind, poll(chip)), MODEM_DSR);
        EXPECT_FALSE(modem_report_now());
        fake_now += 1000000;
        EXPECT_TRUE(poll(chip).empty()) << "the fall's own change waits for the next move";
        drive(kind, chip, true, true);  // edge 3: the tail, 0
        EXPECT_EQ(reported_lines(kind, poll(chip)), 0);
        const auto counts = report(chip);
        EXPECT_EQ(counts.at("late_reports"), 1);
        EXPECT_EQ(counts.at("late_change_at"), 2);
        EXPECT_EQ(counts.at("late_stood_us"), 59000);
        EXPECT_EQ(counts.at("late_out_us"), 59000);
    }
}

// Made late on a fall: the rise's change is reported as ever, the fall's held until RTS rises.
TEST(EmulatedUsbSerial, ALateChangeOnAFallIsTheFirstAFallMakes) {
    ModemSettings settings;
    settings.lines = "dsr";
    settings.idle_while_rts_low = 0;
    settings.late_report_at = 1;
    settings.late_until_rts_moves = true;
    settings.late_on_fall = true;
    const UsbChip& chip = start(PL2303, "11", settings);
    drive(PL2303, chip, true, true);  // edge 1: 1
    EXPECT_EQ(reported_lines(PL2303, poll(chip)), MODEM_DSR);
    drive(PL2303, chip, false, true);
    fake_now = 5000000;
    EXPECT_TRUE(poll(chip).empty());
    drive(PL2303, chip, true, true);  // edge 2: 1 again, so the report is the fall's
    EXPECT_EQ(reported_lines(PL2303, poll(chip)), 0);
    EXPECT_EQ(report(chip).at("late_change_at"), 1);
}

TEST(EmulatedUsbSerial, TheDeviceEitherHoldsItsBitOrShowsItOnlyWhileRtsIsAsserted) {
    for (const int idle : {-1, 0, 1}) {
        SCOPED_TRACE(idle);
        ModemSettings settings;
        settings.idle_while_rts_low = idle;
        const UsbChip& chip = start(CH340, "10", settings);
        const int idle_lines = idle == 1 ? MODEM_CTS : 0;
        drive(CH340, chip, false, true);
        EXPECT_EQ(live_read(CH340, chip), idle_lines);
        drive(CH340, chip, true, true);
        EXPECT_EQ(live_read(CH340, chip), MODEM_CTS);
        drive(CH340, chip, false, true);
        EXPECT_EQ(live_read(CH340, chip), idle < 0 ? MODEM_CTS : idle_lines);
        drive(CH340, chip, true, true);
        EXPECT_EQ(live_read(CH340, chip), 0);
        drive(CH340, chip, false, true);
        EXPECT_EQ(live_read(CH340, chip), idle < 0 ? 0 : idle_lines);
    }
}

TEST(EmulatedUsbSerial, ABitShownOnlyWhileRtsIsHighIsLostWhenTheReportComesAfterTheFall) {
    ModemSettings settings;
    settings.idle_while_rts_low = 0;
    settings.report_delay_ns = 1000000;
    const UsbChip& chip = start(PL2303, "1", settings);
    drive(PL2303, chip, true, true);
    fake_now = 200000;
    drive(PL2303, chip, false, true);
    fake_now = 1300000;
    EXPECT_TRUE(poll(chip).empty()) << "up and down again before the report could go";
    EXPECT_EQ(report(chip).at("line_changes_not_reported"), 2);
}

TEST(EmulatedUsbSerial, TheDataMovesAcrossTheLinesListedWithEveryBit) {
    ModemSettings settings;
    settings.lines = "dsr,ri,dcd";
    const UsbChip& chip = start(CP2102, "1111", settings);
    std::vector<int> seen;
    for (int bit = 0; bit < 4; ++bit) {
        drive(CP2102, chip, true, true);
        seen.push_back(live_read(CP2102, chip));
        drive(CP2102, chip, false, true);
    }
    EXPECT_EQ(seen, (std::vector<int>{MODEM_RI, MODEM_DCD, MODEM_DSR, MODEM_RI}));
}

TEST(EmulatedUsbSerial, ModemControlMovesRtsAndDtrOnEveryChip) {
    for (Kind kind : {PL2303, PL2303HXN, CH340, CP2102, CDC_ACM}) {
        SCOPED_TRACE(kind);
        const UsbChip& chip = start(kind, "");
        drive(kind, chip, false, true);
        EXPECT_FALSE(modem_rts());
        EXPECT_TRUE(modem_dtr());
        drive(kind, chip, true, false);
        EXPECT_TRUE(modem_rts());
        EXPECT_FALSE(modem_dtr());
        const auto counts = report(chip);
        EXPECT_EQ(counts.at("rts_changes"), 1);
        EXPECT_EQ(counts.at("dtr_changes"), 2);
        EXPECT_EQ(counts.at("rts_at_exit"), 1);
        EXPECT_EQ(counts.at("dtr_at_exit"), 0);
    }
}

TEST(EmulatedUsbSerial, Cp2102TakesTheLinesFromSetMhsMasksAndFromSetFlow) {
    const UsbChip& chip = start(CP2102, "");
    ASSERT_EQ(out(chip, 0x41, 0x07, 0x0100 | 0x03), 0);  // DTR written; RTS not
    EXPECT_TRUE(modem_dtr());
    EXPECT_FALSE(modem_rts());
    // cp210x's set_termios: DTR active in ulControlHandshake, RTS active in ulFlowReplace.
    std::vector<std::uint8_t> flow(16, 0);
    flow[0] = 0x01;
    flow[4] = 0x40;
    ASSERT_EQ(out(chip, 0x41, 0x13, 0, 0, flow), 0);
    EXPECT_TRUE(modem_rts());
    EXPECT_EQ(in(chip, 0xC1, 0x14, 0, 16), flow) << "GET_FLOW gives back what was set";
    flow[0] = 0x00;
    flow[4] = 0x00;
    ASSERT_EQ(out(chip, 0x41, 0x13, 0, 0, flow), 0);
    EXPECT_FALSE(modem_rts());
    EXPECT_FALSE(modem_dtr());
    EXPECT_EQ(in(chip, 0xC1, 0x08, 0, 1), (std::vector<std::uint8_t>{0x00}));
}

TEST(EmulatedUsbSerial, AnswersWhatTheDriversCheckAtProbe) {
    // cp210x: the part number; a two-byte request gets two bytes (one would mark a counterfeit
    // without event mode).
    const UsbChip& cp = start(CP2102, "");
    EXPECT_EQ(in(cp, 0xC0, 0xFF, 0x370B, 1), (std::vector<std::uint8_t>{0x02}));
    EXPECT_EQ(in(cp, 0xC0, 0xFF, 0x370B, 2).size(), 2u);
    EXPECT_EQ(in(cp, 0xC1, 0x10, 0, 19).size(), 19u) << "GET_COMM_STATUS, whole";
    // ch341: the version in two bytes, the break register readable (no simulated-break quirk).
    const UsbChip& ch = start(CH340, "");
    EXPECT_EQ(in(ch, 0xC0, 0x5F, 0, 2).size(), 2u);
    EXPECT_EQ(in(ch, 0xC0, 0x95, 0x0005, 2).size(), 2u);
    ASSERT_EQ(out(ch, 0x40, 0x9A, 0x2518, 0x00C3), 0);
    EXPECT_EQ(in(ch, 0xC0, 0x95, 0x2518, 2), (std::vector<std::uint8_t>{0xC3, 0x00}));
    // pl2303: registers written are read back at 0x80 | register; the line request is 7 bytes.
    const UsbChip& pl = start(PL2303, "");
    ASSERT_EQ(out(pl, 0x40, 0x01, 0x0004, 0x0001), 0);
    EXPECT_EQ(in(pl, 0xC0, 0x01, 0x8484, 1), (std::vector<std::uint8_t>{0x01}));
    EXPECT_EQ(in(pl, 0xA1, 0x21, 0, 7).size(), 7u);
    const auto counts = report(pl);
    EXPECT_EQ(counts.at("unknown_requests"), 0);
}

TEST(EmulatedUsbSerial, DescriptorsAreTheDriversChipsAtEitherSpeed) {
    const struct {
        Kind kind;
        std::uint16_t vendor, product, release;
    } chips[] = {{PL2303, 0x067B, 0x2303, 0x0400},
                 {PL2303HXN, 0x067B, 0x23A3, 0x0100},
                 {CH340, 0x1A86, 0x7523, 0x0254},
                 {CP2102, 0x10C4, 0xEA60, 0x0100},
                 {CDC_ACM, 0x2341, 0x0043, 0x0001}};
    for (const auto& c : chips) {
        for (const bool high : {false, true}) {
            SCOPED_TRACE(std::to_string(c.kind) + (high ? " high" : " full"));
            const UsbChip& chip = chip_of(c.kind, high);
            const std::uint8_t* d = chip.device_descriptor;
            EXPECT_EQ(d[8] | (d[9] << 8), c.vendor);
            EXPECT_EQ(d[10] | (d[11] << 8), c.product);
            EXPECT_EQ(d[12] | (d[13] << 8), c.release);
            // The PL2303 families are told apart by these (below): kept at high speed.
            if (c.kind == PL2303 || c.kind == PL2303HXN) {
                EXPECT_EQ((d[2] | (d[3] << 8)), c.kind == PL2303 ? 0x0110 : 0x0200);
            }
            if (c.kind == PL2303 || c.kind == PL2303HXN || high) {
                EXPECT_EQ(d[7], 64);
            }
            EXPECT_EQ(chip.speed, high ? USB_SPEED_HIGH : USB_SPEED_FULL);
            const std::uint8_t* config = chip.config_descriptor;
            const int total = config[2] | (config[3] << 8);
            int at = 0;
            for (; at < total && config[at] > 0; at += config[at]) {
                const std::uint8_t* e = config + at;
                if (e[1] != 5) continue;
                const int packet = e[4] | (e[5] << 8);
                if ((e[3] & 3) == 2) {
                    EXPECT_EQ(packet, high ? 512 : (c.kind == CH340 ? 32 : 64));
                }
                if ((e[3] & 3) == 3) {
                    EXPECT_EQ(e[6], 1) << "the interrupt endpoint: each frame";
                }
            }
            EXPECT_EQ(at, total) << "descriptor lengths add up";
        }
    }
}

TEST(EmulatedUsbSerial, UnplugsAndMarksAtTheirEdges) {
    const std::string mark = testing::TempDir() + "usb_serial_mark_" + std::to_string(getpid());
    std::remove(mark.c_str());
    ModemSettings settings;
    settings.unplug_at = 3;
    settings.mark_at = 2;
    settings.mark = mark.c_str();
    const UsbChip& chip = start(CH340, "111", settings);
    for (int edge = 1; edge <= 3; ++edge) {
        EXPECT_FALSE(chip.unplugged());
        std::FILE* marked = std::fopen(mark.c_str(), "r");
        EXPECT_EQ(marked != nullptr, edge > 2);
        if (marked != nullptr) std::fclose(marked);
        drive(CH340, chip, true, true);
        drive(CH340, chip, false, true);
    }
    EXPECT_TRUE(chip.unplugged());
    EXPECT_EQ(report(chip).at("unplugged"), 1);
    std::remove(mark.c_str());
}

// The families as the program tells them apart, by the descriptor and, for bcdDevice 3.00 and
// 5.00 at USB 2.0, by whether the HX's status read (0x8080) is answered.
std::string pl2303_family(const UsbChip& chip) {
    const std::uint8_t* d = chip.device_descriptor;
    const int usb = d[2] | (d[3] << 8), release = d[12] | (d[13] << 8);
    if (d[4] == 0x02 || d[7] != 64) return "01";
    if (usb == 0x0110) return "HX";
    if (usb == 0x0200 && (release == 0x0300 || release == 0x0500) &&
        in(chip, 0xC0, 0x01, 0x8080, 1).size() == 1)
        return "TA/TB";
    return "HXN";
}

TEST(EmulatedUsbSerial, ThePl2303FamiliesAreToldApartAsTheProgramTellsThem) {
    const struct {
        Kind kind;
        const char* family;
    } cases[] = {{PL2303, "HX"}, {PL2303HXN, "HXN"}};
    for (const auto& c : cases) {
        for (const bool high : {false, true}) {
            SCOPED_TRACE(std::string(c.family) + (high ? " high" : " full"));
            start(c.kind, "");
            EXPECT_EQ(pl2303_family(chip_of(c.kind, high)), c.family);
        }
    }
}

// An HXN refuses the HXD's request 0x01 both ways, and has its registers at 0x81 (read) and
// 0x80 (write), the register itself in the value: pl2303 resets its pipes at register 0x07 at
// open and sets the flow control at 0x0A.
TEST(EmulatedUsbSerial, AnHxnRefusesTheHxdsVendorRequestsAndAnswersItsOwn) {
    const struct {
        std::uint8_t type, request;
        std::uint16_t value, index, length;
        int answer;  // -1: refused
    } requests[] = {
        {0xC0, 0x01, 0x8484, 0, 1, -1},   {0xC0, 0x01, 0x8080, 0, 1, -1},
        {0xC0, 0x01, 0x0087, 0, 1, -1},   {0x40, 0x01, 0x0404, 0, 0, -1},
        {0x40, 0x80, 0x0007, 0x03, 0, 0}, {0x40, 0x80, 0x000A, 0x1C, 0, 0},
        {0xC0, 0x81, 0x000A, 0, 1, 1},    {0xC0, 0x81, 0x0080, 0, 1, 1},
    };
    const UsbChip& chip = start(PL2303HXN, "");
    long refused = 0;
    for (const auto& r : requests) {
        SCOPED_TRACE(std::to_string(r.request) + " " + std::to_string(r.value));
        std::uint8_t reply[64] = {};
        EXPECT_EQ(chip.control(r.type, r.request, r.value, r.index, r.length, nullptr, 0, reply),
                  r.answer);
        if (r.answer < 0) ++refused;
        if (r.value == 0x000A && r.answer == 1) {
            EXPECT_EQ(reply[0], 0x1C) << "read back as written";
        }
    }
    const auto counts = report(chip);
    EXPECT_EQ(counts.at("classic_requests_refused"), refused);
    EXPECT_EQ(counts.at("vendor_writes"), 2);
    EXPECT_EQ(counts.at("unknown_requests"), 0);
    EXPECT_EQ(counts.at("hxn"), 1);
}

// The live read refused from the chosen one on (1: from set-up), in either family: the other
// requests go on as ever.
TEST(EmulatedUsbSerial, APl2303RefusesItsLiveReadFromTheChosenOne) {
    for (Kind kind : {PL2303, PL2303HXN}) {
        for (const long from : {1L, 3L}) {
            SCOPED_TRACE(std::to_string(kind) + " from " + std::to_string(from));
            ModemSettings settings;
            settings.refuse_live_read_at = from;
            const UsbChip& chip = start(kind, "1111", settings);
            for (long read = 1; read <= 4; ++read) {
                drive(kind, chip, true, true);
                const auto r = kind == PL2303 ? in(chip, 0xC0, 0x01, 0x0087, 1)
                                              : in(chip, 0xC0, 0x81, 0x0080, 1);
                EXPECT_EQ(r.size(), read < from ? 1u : 0u) << "read " << read;
                drive(kind, chip, false, true);
            }
            const auto counts = report(chip);
            EXPECT_EQ(counts.at("live_read_requests"), 4);
            EXPECT_EQ(counts.at("live_reads_refused"), 5 - from);
            EXPECT_EQ(counts.at("status_requests"), from - 1) << "a refused read samples nothing";
            EXPECT_EQ(counts.at("pulses"), 4);
        }
    }
}

// The one lines request refused: the rise into the chosen edge, or the fall after it. RTS stays
// as it was, so the device sees no edge; the same request again is taken.
TEST(EmulatedUsbSerial, APl2303RefusesOneLinesRequestAtTheChosenPulse) {
    const struct {
        bool on_fall;
        int refused_request;  // of the requests below, counted from 0: rise, fall, rise, ...
    } cases[] = {{false, 4}, {true, 5}};
    for (Kind kind : {PL2303, PL2303HXN}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(kind) + (c.on_fall ? " fall" : " rise"));
            ModemSettings settings;
            settings.refuse_lines_at = 3;
            settings.refuse_lines_on_fall = c.on_fall;
            const UsbChip& chip = start(kind, "101", settings);
            std::vector<int> edges;
            bool refused = false;
            for (int request = 0; request < 10; ++request) {
                const bool rts = request % 2 == 0;
                const bool refuse = request == c.refused_request && !refused;
                EXPECT_EQ(out(chip, 0x21, 0x22, (rts ? 2 : 0) | 1), refuse ? -1 : 0)
                    << "request " << request;
                EXPECT_EQ(modem_rts(), refuse ? !rts : rts);
                edges.push_back(static_cast<int>(report(chip).at("pulses")));
                if (refuse) {
                    refused = true;
                    --request;  // the same request again
                }
            }
            const std::vector<int> expected =
                c.on_fall ? std::vector<int>{1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5}
                          : std::vector<int>{1, 1, 2, 2, 2, 3, 3, 4, 4, 5, 5};
            EXPECT_EQ(edges, expected);
            const auto counts = report(chip);
            EXPECT_EQ(counts.at("lines_requests_refused"), 1);
            EXPECT_EQ(counts.at("rts_changes"), 10);
        }
    }
}

// Several changes made late, each by the same time and each the first at or after its edge.
TEST(EmulatedUsbSerial, SeveralChangesAreMadeLateEachAtItsEdge) {
    ModemSettings settings;
    settings.lines = "dsr";
    settings.late_report_at = 2;
    settings.late_count = 3;
    settings.late_every = 2;
    settings.late_by_ns = 30000000;
    const UsbChip& chip = start(PL2303, "101010101", settings);
    std::vector<long long> late;  // when each change's report went out, from the change
    for (int edge = 1; edge <= 9; ++edge) {
        drive(PL2303, chip, true, true);
        const long long changed = fake_now;
        while (poll(chip).empty()) fake_now += 125000;
        late.push_back(fake_now - changed);
        drive(PL2303, chip, false, true);
    }
    EXPECT_EQ(late, (std::vector<long long>{0, 30000000, 0, 30000000, 0, 30000000, 0, 0, 0}));
    const auto counts = report(chip);
    EXPECT_EQ(counts.at("late_changes"), 3);
    EXPECT_EQ(counts.at("late_reports"), 3);
    EXPECT_EQ(counts.at("late_change_at"), 2);
}

}  // namespace

namespace {

// The bits the device shows at `pulses` rising edges, through the chip's live read.
std::string live_bits(Kind kind, const UsbChip& chip, long pulses) {
    std::string bits;
    for (long i = 0; i < pulses; ++i) {
        drive(kind, chip, true, true);
        bits += live_read(kind, chip) & MODEM_CTS ? '1' : '0';
        drive(kind, chip, false, true);
    }
    return bits;
}

TEST(EmulatedUsbSerial, TheDeviceSendsFrameAfterFrameUpToTheCountSet) {
    using namespace series_frames;
    const std::vector<unsigned char> frame = random_frame(31);
    const std::string stream = stream_of(frame);
    const struct {
        long frames;  // the setting
        long last;    // the last frame sent within the pulses read
        int tail;
    } cases[] = {{1, 1, 0}, {3, 3, 1}, {0, 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        ModemSettings settings;
        settings.frames = c.frames;
        settings.tail = c.tail;
        // A chip with no reports to queue: a live read a bit.
        const UsbChip& chip = start(CP2102, stream, settings);
        drive(CP2102, chip, false, true);
        const long pulses = static_cast<long>(stream.size()) + 3L * PERIOD_BITS + 50;
        const std::string got = live_bits(CP2102, chip, pulses);
        if (c.frames == 0) {
            // Without end: frame 5 is still coming in when the pulses stop.
            expect_series(got.substr(0, stream.size() + 3L * PERIOD_BITS), stream, frame, 4, '?');
            EXPECT_EQ(got.substr(stream.size() + 3L * PERIOD_BITS, 50), std::string(50, '1'));
        } else {
            expect_series(got, stream, frame, c.last, c.tail ? '1' : '0');
        }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "link/bitbang_stream.h"

namespace {

constexpr PinLayout FULL = {PIN_TXD | PIN_RTS | PIN_DTR, PIN_CTS | PIN_DSR | PIN_DCD | PIN_RI};
constexpr PinLayout CTS_ONLY = {PIN_TXD | PIN_RTS, PIN_CTS};
constexpr unsigned char RXD = 0x02;

TEST(BlockPlans, WholePacketsOfTheEndpointsSizeAsMuchAsTheChipFifoHolds) {
    const struct {
        const char* chip;
        int packet_bytes, fifo, block_packets;
    } cases[] = {
        {"FT232R", 64, 256, 4},
        {"FT-X", 64, 512, 8},
        {"FT232H, high speed", 512, 1024, 2},
        {"FT4232H, high speed", 512, 2048, 4},
        {"FT2232H, high speed", 512, 4096, 8},
        {"FT2232H, full speed: as many packets as a transfer holds", 64, 4096, 64},
        {"FT232H, full speed", 64, 1024, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        BlockPlan plan{};
        ASSERT_TRUE(plan_blocks(c.packet_bytes, c.fifo, plan));
        EXPECT_EQ(plan.packet_bytes, c.packet_bytes);
        EXPECT_EQ(plan.block_bytes, c.block_packets * (c.packet_bytes - 2));
        EXPECT_EQ(plan.in_bytes, 2 * c.block_packets * c.packet_bytes);
        EXPECT_EQ(plan.window, 3 * plan.block_bytes);
        EXPECT_LE(plan.block_bytes, MOST_BLOCK_BYTES);
        EXPECT_LE(plan.in_bytes, MOST_IN_BYTES);
    }
}

TEST(BlockPlans, RefusesWhatCannotBeCutIntoWholePackets) {
    BlockPlan plan{};
    EXPECT_FALSE(plan_blocks(0, 256, plan));      // no endpoint found
    EXPECT_FALSE(plan_blocks(1024, 4096, plan));  // larger than any bulk packet
    EXPECT_FALSE(plan_blocks(512, 256, plan));    // one packet's samples overflow the FIFO
    EXPECT_FALSE(plan_blocks(63, 256, plan));     // an odd number of samples a packet
}

TEST(WriteAhead, ThreeBlocksInFlightAtMostAndTheRingNeverOverfills) {
    BlockPlan plan{};
    ASSERT_TRUE(plan_blocks(64, 256, plan));
    const long long block = plan.block_bytes;
    EXPECT_TRUE(may_write_block(plan, 0, 0, 0));
    EXPECT_TRUE(may_write_block(plan, 2 * block, 0, 0));
    EXPECT_FALSE(may_write_block(plan, 3 * block, 0, 0));
    EXPECT_FALSE(may_write_block(plan, 3 * block, block - 1, 0));
    EXPECT_TRUE(may_write_block(plan, 3 * block, block, 0));
    EXPECT_TRUE(may_write_block(plan, 10 * block, 10 * block, 0));
    // Bits not yet taken count against the ring.
    EXPECT_FALSE(may_write_block(plan, block, block, RING_BITS));
    EXPECT_FALSE(may_write_block(plan, block, block, RING_BITS - block_bits(plan) + 1));
    EXPECT_TRUE(may_write_block(plan, block, block, RING_BITS - 2 * block_bits(plan)));
    EXPECT_FALSE(may_write_block(plan, 3 * block, block, RING_BITS - 2 * block_bits(plan)));
}

// A chip as FTDI's notes describe synchronous bit-bang, apart from the code under test: each byte
// taken is preceded by a read of the pins, then driven onto the outputs. The capture device
// presents its next bit at each edge of RTS into its asserted state (the pin going low), on the
// data pin, active low. Pins that are not there read `absent`.
struct Chip {
    PinLayout pins;
    unsigned char data_pin;
    unsigned char latch;  // what bit-bang began with
    unsigned char absent;
    std::vector<int> device_bits;
    std::size_t next_device_bit = 0;
    int presented = 0;

    std::vector<unsigned char> clock(const std::vector<unsigned char>& bytes) {
        std::vector<unsigned char> samples;
        for (unsigned char byte : bytes) {
            unsigned char read = static_cast<unsigned char>((latch & pins.outputs) | RXD |
                                                            (absent & ~pins.outputs & ~RXD));
            read = static_cast<unsigned char>(read & ~pins.data) |
                   static_cast<unsigned char>(pins.data & ~(presented ? data_pin : 0));
            samples.push_back(read);
            const bool rts_was = !(latch & PIN_RTS);
            latch = byte;
            if (!rts_was && !(latch & PIN_RTS)) {
                presented = next_device_bit < device_bits.size() ? device_bits[next_device_bit] : 0;
                ++next_device_bit;
            }
        }
        return samples;
    }
};

// Samples into bulk-IN transfers: packets led by two status bytes, as many whole packets as a
// transfer holds, now and then an empty packet (the latency timer ran out on an idle chip), which
// ends a transfer as any short packet does.
std::vector<std::vector<unsigned char>> transfers(const std::vector<unsigned char>& samples,
                                                  const BlockPlan& plan, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::vector<unsigned char>> out;
    std::vector<unsigned char> current;
    const int per_packet = plan.packet_bytes - STATUS_BYTES;
    for (std::size_t at = 0; at < samples.size();) {
        if (random() % 8 == 0) {
            current.insert(current.end(), {0x01, 0x60});
            out.push_back(current);
            current.clear();
            continue;
        }
        current.insert(current.end(), {0x11, 0x60});
        const std::size_t end = std::min(samples.size(), at + per_packet);
        current.insert(current.end(), samples.begin() + at, samples.begin() + end);
        const bool short_packet = static_cast<int>(end - at) < per_packet;
        at = end;
        if (static_cast<int>(current.size()) == plan.in_bytes || short_packet) {
            out.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

std::vector<int> random_bits(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int> bits(count);
    for (int& bit : bits) bit = static_cast<int>(random() & 1);
    return bits;
}

struct Clocked {
    std::vector<unsigned char> written;
    std::vector<unsigned char> samples;
};

// `blocks` blocks as the fast path writes them, clocked through the chip.
Clocked clock_blocks(const BlockPlan& plan, Chip& chip, int blocks) {
    Clocked run;
    std::vector<unsigned char> block(static_cast<std::size_t>(plan.block_bytes));
    fill_block(block.data(), plan);
    for (int i = 0; i < blocks; ++i)
        run.written.insert(run.written.end(), block.begin(), block.end());
    run.samples = chip.clock(run.written);
    return run;
}

// Feeds the transfers and takes every bit; true when the stream was never found broken.
bool take_all(SampleStream& stream, const std::vector<std::vector<unsigned char>>& ins,
              long long written, std::vector<int>& bits) {
    bool whole = true;
    for (const auto& in : ins) {
        whole = take_in(stream, in.data(), static_cast<int>(in.size()), written) && whole;
        for (int bit; (bit = next_bit(stream)) >= 0;) bits.push_back(bit);
    }
    return whole;
}

// As D2XX hands the samples out: no status bytes, in reads of any length.
bool take_all_samples(SampleStream& stream, const std::vector<unsigned char>& samples,
                      long long written, unsigned seed, std::vector<int>& bits) {
    std::mt19937 random(seed);
    bool whole = true;
    for (std::size_t at = 0; at < samples.size();) {
        const std::size_t length = std::min<std::size_t>(samples.size() - at, random() % 700 + 1);
        whole =
            take_samples(stream, samples.data() + at, static_cast<int>(length), written) && whole;
        at += length;
        for (int bit; (bit = next_bit(stream)) >= 0;) bits.push_back(bit);
    }
    return whole;
}

// Bulk-IN transfers with their status bytes (libusb), or bare samples (D2XX).
enum Reading { BULK_IN, BARE_SAMPLES };

bool take_read(Reading reading, SampleStream& stream, const std::vector<unsigned char>& samples,
               const BlockPlan& plan, unsigned seed, long long written, std::vector<int>& bits) {
    if (reading == BARE_SAMPLES) return take_all_samples(stream, samples, written, seed, bits);
    return take_all(stream, transfers(samples, plan, seed), written, bits);
}

struct Speed {
    const char* name;
    int packet_bytes, fifo;
};
const Speed SPEEDS[] = {{"full speed FT232R", 64, 256}, {"high speed FT2232H", 512, 4096}};

TEST(SampleStream, EveryPulseGivesTheDevicesBitInOrderAtBothPacketSizes) {
    for (const Speed& speed : SPEEDS) {
        for (unsigned char data_pin : {PIN_CTS, PIN_DSR, PIN_DCD, PIN_RI}) {
            for (Reading reading : {BULK_IN, BARE_SAMPLES}) {
                SCOPED_TRACE(testing::Message() << speed.name << ", data pin " << int{data_pin}
                                                << ", reading " << reading);
                BlockPlan plan{};
                ASSERT_TRUE(plan_blocks(speed.packet_bytes, speed.fifo, plan));
                constexpr int BLOCKS = 7;
                Chip chip{FULL, data_pin, 0xFF, 0xFF, random_bits(BLOCKS * block_bits(plan), 5)};
                const Clocked run = clock_blocks(plan, chip, BLOCKS);
                SampleStream stream{};
                stream_start(stream, plan, FULL);
                std::vector<int> bits;
                EXPECT_TRUE(take_read(reading, stream, run.samples, plan, data_pin,
                                      run.written.size(), bits));
                EXPECT_EQ(bits, chip.device_bits);
                EXPECT_EQ(stream.sampled, static_cast<long long>(run.written.size()));
            }
        }
    }
}

TEST(SampleStream, WhateverTheLatchHeldAtTheSwitchTheFirstSampleIsNotHeldAgainstIt) {
    BlockPlan plan{};
    ASSERT_TRUE(plan_blocks(64, 256, plan));
    for (unsigned latch : {0x00u, 0xFFu, static_cast<unsigned>(PULSE_BYTE), 0xEFu}) {
        SCOPED_TRACE(latch);
        Chip chip{FULL, PIN_CTS, static_cast<unsigned char>(latch), 0xFF,
                  random_bits(3 * block_bits(plan), latch)};
        const Clocked run = clock_blocks(plan, chip, 3);
        SampleStream stream{};
        stream_start(stream, plan, FULL);
        std::vector<int> bits;
        EXPECT_TRUE(take_all(stream, transfers(run.samples, plan, 1), run.written.size(), bits));
        // A latch with RTS asserted at the switch makes no edge the device sees as its own.
        EXPECT_EQ(bits, chip.device_bits);
    }
}

TEST(SampleStream, ReadsOnlyThePinsAChipHas) {
    // FT230X: no DSR, DCD, RI or DTR pin; what they read is no bit and no fault.
    BlockPlan plan{};
    ASSERT_TRUE(plan_blocks(64, 512, plan));
    for (unsigned char absent : {0x00, 0xFF, 0x50}) {
        SCOPED_TRACE(int{absent});
        Chip chip{CTS_ONLY, PIN_CTS, 0xFF, absent, random_bits(4 * block_bits(plan), absent)};
        const Clocked run = clock_blocks(plan, chip, 4);
        SampleStream stream{};
        stream_start(stream, plan, CTS_ONLY);
        std::vector<int> bits;
        EXPECT_TRUE(take_all(stream, transfers(run.samples, plan, 2), run.written.size(), bits));
        EXPECT_EQ(bits, chip.device_bits);
    }
}

enum FaultKind { DROP, REPEAT, DROP_PAIR, REPEAT_PAIR, TXD_LOW, DTR_DEASSERTED };

// Whatever a fault does to the samples, every bit handed out is the device's own, in order: the
// stream stops at the fault or soon after it, never giving a shifted bit. Samples that are missing
// at the end show by their count (the caller's bound on samples that stop coming), and the bits of
// the block they leave short are held back.
TEST(SampleStream, ALostOrMadeUpSampleStopsTheBitsBeforeAnyIsWrong) {
    const FaultKind kinds[] = {DROP, REPEAT, DROP_PAIR, REPEAT_PAIR, TXD_LOW, DTR_DEASSERTED};
    for (const Speed& speed : SPEEDS) {
        BlockPlan plan{};
        ASSERT_TRUE(plan_blocks(speed.packet_bytes, speed.fifo, plan));
        constexpr int BLOCKS = 4;
        const int length = BLOCKS * plan.block_bytes;
        // At the very first sample, in an idle pair, at a bit, at a block's end, mid-stream.
        const int places[] = {0,
                              1,
                              2,
                              3,
                              plan.block_bytes - 1,
                              plan.block_bytes,
                              plan.block_bytes + 1,
                              length / 2 + 7,
                              length - 3};
        for (FaultKind kind : kinds) {
            for (Reading reading : {BULK_IN, BARE_SAMPLES}) {
                for (int at : places) {
                    SCOPED_TRACE(testing::Message()
                                 << speed.name << ", fault " << kind << " at sample " << at
                                 << ", reading " << reading);
                    Chip chip{FULL, PIN_DSR, 0xFF, 0xFF,
                              random_bits(BLOCKS * block_bits(plan), at)};
                    Clocked run = clock_blocks(plan, chip, BLOCKS);
                    std::vector<unsigned char>& s = run.samples;
                    switch (kind) {
                        case DROP:
                            s.erase(s.begin() + at);
                            break;
                        case REPEAT:
                            s.insert(s.begin() + at, s[at]);
                            break;
                        case DROP_PAIR:
                            s.erase(s.begin() + at, s.begin() + at + 2);
                            break;
                        case REPEAT_PAIR:
                            s.insert(s.begin() + at, s.begin() + at, s.begin() + at + 2);
                            break;
                        case TXD_LOW:
                            s[at] &= static_cast<unsigned char>(~PIN_TXD);
                            break;
                        case DTR_DEASSERTED:
                            s[at] |= PIN_DTR;
                            break;
                    }
                    // Made-up samples may go past what was written; one more block is on its way.
                    const long long written =
                        static_cast<long long>(run.written.size()) +
                        (kind == REPEAT || kind == REPEAT_PAIR ? plan.block_bytes : 0);
                    SampleStream stream{};
                    stream_start(stream, plan, FULL);
                    std::vector<int> bits;
                    const bool whole = take_read(reading, stream, s, plan, at, written, bits);
                    if (at == 0 && (kind == TXD_LOW || kind == DTR_DEASSERTED)) {
                        EXPECT_TRUE(whole) << "the first sample shows the latch, not our byte";
                        continue;
                    }
                    ASSERT_LE(bits.size(), chip.device_bits.size());
                    EXPECT_TRUE(std::equal(bits.begin(), bits.end(), chip.device_bits.begin()));
                    const bool short_at_the_end =
                        stream.sampled < static_cast<long long>(run.written.size());
                    EXPECT_TRUE(!whole || short_at_the_end);
                    EXPECT_EQ(whole, !stream.broken);
                    if (whole) {
                        EXPECT_LT(bits.size(), chip.device_bits.size()) << "the last block is held";
                        continue;
                    }
                    // Found before the bits of the block after the fault's are let out.
                    EXPECT_LT(stream.broken_at / plan.block_bytes, at / plan.block_bytes + 2);
                    // Nothing more is taken once broken.
                    const unsigned char more[] = {0x11, 0x60, IDLE_BYTE, PULSE_BYTE};
                    EXPECT_FALSE(take_in(stream, more, sizeof more, written + 100));
                    EXPECT_FALSE(take_samples(stream, more + 2, 2, written + 100));
                    EXPECT_EQ(next_bit(stream), -1);
                }
            }
        }
    }
}

TEST(SampleStream, MoreSamplesThanWereWrittenBreakTheStream) {
    BlockPlan plan{};
    ASSERT_TRUE(plan_blocks(64, 256, plan));
    Chip chip{FULL, PIN_CTS, 0xFF, 0xFF, random_bits(2 * block_bits(plan), 9)};
    const Clocked run = clock_blocks(plan, chip, 2);
    SampleStream stream{};
    stream_start(stream, plan, FULL);
    std::vector<int> bits;
    EXPECT_FALSE(take_all(stream, transfers(run.samples, plan, 3), plan.block_bytes, bits));
    EXPECT_EQ(stream.broken_at, plan.block_bytes);
    EXPECT_EQ(bits.size(), static_cast<std::size_t>(block_bits(plan)));
}

TEST(SampleStream, APacketTooShortForItsStatusBytesBreaksTheStream) {
    BlockPlan plan{};
    ASSERT_TRUE(plan_blocks(64, 256, plan));
    SampleStream stream{};
    stream_start(stream, plan, FULL);
    const unsigned char one_byte[] = {0x11};
    EXPECT_FALSE(take_in(stream, one_byte, sizeof one_byte, plan.block_bytes));
    EXPECT_TRUE(stream.broken);
}

}  // namespace

// The FTDI bit-bang stream's check of what comes back, in two ways.
//
// Any bytes as bulk-IN transfers (status bytes, short and empty packets, any samples), or as
// D2XX's bare samples in reads of any length: the bits
// handed out are those a reference check of the same bytes gives, written here apart from the
// program's from the stream's description (each packet led by two status bytes; each sample
// shows the byte written before it on the outputs; a pulse byte's sample carries the bit; only
// blocks whose samples all came back as written are handed out, none past the first wrong one).
//
// A chip model here clocking the blocks as written, with one sample lost or stored twice at any
// place: whatever is handed out is the device's bits from the first, in order, never a shifted
// one. Input's first byte chooses the way, the plan and the data pin.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "link/bitbang_stream.h"

namespace {

constexpr unsigned char DATA_PINS[] = {PIN_CTS, PIN_DSR, PIN_DCD, PIN_RI};
constexpr int PLANS[][2] = {{64, 256}, {64, 512}, {512, 4096}, {512, 1024}, {8, 256}};

unsigned char written_byte(long long index, int block_bytes) {
    const long long offset = index % block_bytes;
    const bool pulse = offset >= 2 && offset < block_bytes - 2 && offset % 2 == 0;
    return pulse ? PULSE_BYTE : IDLE_BYTE;
}

void raw_transfers(FuzzedDataProvider& input, const BlockPlan& plan, const PinLayout& pins) {
    static SampleStream stream;
    stream_start(stream, plan, pins);
    const long long written = plan.block_bytes * input.ConsumeIntegralInRange<long long>(0, 12);
    std::vector<int> got;
    // The reference's own count: samples as written, and whether a wrong one has come.
    long long good = 0;
    bool broken = false;
    std::vector<int> bits;  // the reference's bits, in order, of every good sample
    // Bulk-IN transfers with their status bytes (libusb), or bare samples (as D2XX hands them).
    const bool bare = input.ConsumeBool();
    const int packet_bytes = bare ? plan.in_bytes : plan.packet_bytes;
    const int status_bytes = bare ? 0 : STATUS_BYTES;
    while (input.remaining_bytes() > 0) {
        const int length = input.ConsumeIntegralInRange<int>(0, plan.in_bytes);
        std::vector<unsigned char> in = input.ConsumeBytes<unsigned char>(length);
        const int count = static_cast<int>(in.size());
        const bool taken = bare ? take_samples(stream, in.data(), count, written)
                                : take_in(stream, in.data(), count, written);
        for (int bit; (bit = next_bit(stream)) >= 0;) got.push_back(bit);
        for (std::size_t packet = 0; !broken && packet < in.size(); packet += packet_bytes) {
            const std::size_t end = std::min(in.size(), packet + packet_bytes);
            if (end - packet < static_cast<std::size_t>(status_bytes)) broken = true;
            for (std::size_t i = packet + status_bytes; !broken && i < end; ++i) {
                const unsigned char sample = in[i];
                if (good >= written) {
                    broken = true;
                } else if (good > 0) {
                    const unsigned char shown = written_byte(good - 1, plan.block_bytes);
                    if ((sample & pins.outputs) != (shown & pins.outputs)) {
                        broken = true;
                    } else if (shown == PULSE_BYTE) {
                        bits.push_back((sample & pins.data) != pins.data ? 1 : 0);
                    }
                }
                if (!broken) ++good;
            }
        }
        FUZZ_CHECK(taken == !broken);
        const long long whole = good / plan.block_bytes * block_bits(plan);
        FUZZ_CHECK(static_cast<long long>(got.size()) == whole);
        for (std::size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == bits[i]);
    }
}

void faulty_chip(FuzzedDataProvider& input, const BlockPlan& plan, const PinLayout& pins,
                 unsigned char data_pin) {
    const int blocks = input.ConsumeIntegralInRange<int>(1, 6);
    const long long written = static_cast<long long>(blocks) * plan.block_bytes;
    const long long fault_at = input.ConsumeIntegralInRange<long long>(0, written - 1);
    const bool repeat = input.ConsumeBool();
    const std::uint64_t seed = input.ConsumeIntegral<std::uint64_t>();
    auto device_bit = [&](long long k) {
        return static_cast<int>(
            ((seed + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(k)) >> (k % 61)) & 1);
    };
    // The chip: reads the pins, then drives the byte; the device presents its next bit at each
    // RTS edge into its asserted state, on the data pin, active low; RXD and absent pins high.
    std::vector<unsigned char> samples;
    unsigned char latch = IDLE_BYTE;
    long long edges = 0;
    int presented = 0;
    for (long long i = 0; i < written; ++i) {
        const unsigned char byte = written_byte(i, plan.block_bytes);
        unsigned char read = static_cast<unsigned char>((latch & pins.outputs) | ~pins.outputs);
        if (presented) read = static_cast<unsigned char>(read & ~data_pin);
        samples.push_back(read);
        if ((latch & PIN_RTS) && !(byte & PIN_RTS)) presented = device_bit(edges++);
        latch = byte;
    }
    if (repeat) {
        samples.insert(samples.begin() + fault_at, samples[static_cast<std::size_t>(fault_at)]);
    } else {
        samples.erase(samples.begin() + fault_at);
    }
    static SampleStream stream;
    stream_start(stream, plan, pins);
    std::vector<int> got;
    std::size_t at = 0;
    while (at < samples.size()) {
        std::vector<unsigned char> in;
        // Packets as the chip sends them, the last of a transfer maybe short.
        const int packets = input.ConsumeIntegralInRange<int>(0, plan.in_bytes / plan.packet_bytes);
        for (int p = 0; p < packets && at < samples.size(); ++p) {
            in.push_back(0x11);
            in.push_back(0x60);
            const int most = plan.packet_bytes - STATUS_BYTES;
            const int count =
                input.ConsumeBool() ? most : input.ConsumeIntegralInRange<int>(0, most);
            for (int k = 0; k < count && at < samples.size(); ++k) in.push_back(samples[at++]);
            if (count < most) break;
        }
        if (input.remaining_bytes() == 0 && in.empty()) {
            for (; at < samples.size(); at += 0) {
                in.push_back(0x11);
                in.push_back(0x60);
                for (int k = 0; k < plan.packet_bytes - STATUS_BYTES && at < samples.size(); ++k)
                    in.push_back(samples[at++]);
                if (static_cast<int>(in.size()) >= plan.in_bytes) break;
            }
        }
        take_in(stream, in.data(), static_cast<int>(in.size()), written);
        for (int bit; (bit = next_bit(stream)) >= 0;) got.push_back(bit);
    }
    FUZZ_CHECK(static_cast<long long>(got.size()) <= edges);
    for (std::size_t i = 0; i < got.size(); ++i)
        FUZZ_CHECK(got[i] == device_bit(static_cast<long long>(i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const unsigned char way = input.ConsumeIntegral<unsigned char>();
    const int* chosen = PLANS[(way >> 1) % (sizeof PLANS / sizeof PLANS[0])];
    BlockPlan plan{};
    FUZZ_CHECK(plan_blocks(chosen[0], chosen[1], plan));
    const unsigned char data_pin = DATA_PINS[(way >> 4) & 3];
    const PinLayout pins{
        static_cast<unsigned char>(PIN_TXD | PIN_RTS | ((way & 0x40) ? 0 : PIN_DTR)),
        static_cast<unsigned char>((way & 0x80) ? data_pin : PIN_CTS | PIN_DSR | PIN_DCD | PIN_RI)};
    if (way & 1) {
        faulty_chip(input, plan, pins, data_pin);
    } else {
        raw_transfers(input, plan, pins);
    }
    return 0;
}

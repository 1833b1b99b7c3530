#include "link/bitbang_stream.h"

namespace {

constexpr int PAIR_BYTES = 2;
// Reads of two blocks' samples, and a third block for the chip to clock while a read's
// completion and the next block's write are on their way.
constexpr int BLOCKS_A_READ = 2;
constexpr int BLOCKS_IN_FLIGHT = 3;

// The byte at `offset` in a block of `bytes`: an idle pair, pulse, idle, ..., pulse, idle, and an
// idle pair again.
unsigned char block_byte(int offset, int bytes) {
    const bool pulse =
        offset >= PAIR_BYTES && offset < bytes - PAIR_BYTES && offset % PAIR_BYTES == 0;
    return pulse ? PULSE_BYTE : IDLE_BYTE;
}

// A block's own samples check it whole: samples lost or made up in pairs move its last pulses
// into the idle run around its end, or its first ones into the run before its start.
void release_whole_blocks(SampleStream& stream) {
    const long long whole_blocks = stream.sampled / stream.plan.block_bytes;
    stream.ring_ready = whole_blocks * block_bits(stream.plan);
}

bool break_at(SampleStream& stream) {
    release_whole_blocks(stream);  // the samples before this one were as written
    stream.broken = true;
    stream.broken_at = stream.sampled;
    return false;
}

// One sample, checked against the byte it must show; its bit into the ring if it is a pulse's.
bool take_sample(SampleStream& stream, unsigned char sample, long long written) {
    if (stream.sampled >= written) return false;
    // The first sample of all shows the pins as they were when bit-bang began.
    if (stream.sampled > 0) {
        const int offset = static_cast<int>((stream.sampled - 1) % stream.plan.block_bytes);
        const unsigned char shown = block_byte(offset, stream.plan.block_bytes);
        const unsigned char outputs = stream.pins.outputs;
        if ((sample & outputs) != (shown & outputs)) return false;
        if (shown == PULSE_BYTE) {
            if (stream.ring_in - stream.ring_out == RING_BITS) return false;
            const bool one = (sample & stream.pins.data) != stream.pins.data;
            stream.ring[stream.ring_in++ & (RING_BITS - 1)] = one ? 1 : 0;
        }
    }
    ++stream.sampled;
    return true;
}

}  // namespace

bool plan_blocks(int packet_bytes, int chip_fifo, BlockPlan& plan) {
    const int samples_per_packet = packet_bytes - STATUS_BYTES;
    if (packet_bytes < 8 || packet_bytes > 512 || samples_per_packet % PAIR_BYTES != 0 ||
        chip_fifo < samples_per_packet) {
        return false;
    }
    int packets = chip_fifo / samples_per_packet;
    if (packets * samples_per_packet > MOST_BLOCK_BYTES)
        packets = MOST_BLOCK_BYTES / samples_per_packet;
    if (BLOCKS_A_READ * packets * packet_bytes > MOST_IN_BYTES) {
        packets = MOST_IN_BYTES / packet_bytes / BLOCKS_A_READ;
    }
    plan.packet_bytes = packet_bytes;
    plan.block_bytes = packets * samples_per_packet;
    plan.in_bytes = BLOCKS_A_READ * packets * packet_bytes;
    plan.window = BLOCKS_IN_FLIGHT * plan.block_bytes;
    return true;
}

void fill_block(unsigned char* bytes, const BlockPlan& plan) {
    for (int i = 0; i < plan.block_bytes; ++i) bytes[i] = block_byte(i, plan.block_bytes);
}

int block_bits(const BlockPlan& plan) { return plan.block_bytes / PAIR_BYTES - 2; }

bool may_write_block(const BlockPlan& plan, long long written, long long sampled,
                     long long unread_bits) {
    const long long in_flight = written - sampled;
    const long long blocks_in_flight = (in_flight + plan.block_bytes - 1) / plan.block_bytes + 1;
    return in_flight + plan.block_bytes <= plan.window &&
           unread_bits + blocks_in_flight * block_bits(plan) <= RING_BITS;
}

void stream_start(SampleStream& stream, const BlockPlan& plan, const PinLayout& pins) {
    stream.plan = plan;
    stream.pins = pins;
    stream.sampled = 0;
    stream.broken = false;
    stream.broken_at = -1;
    stream.ring_in = 0;
    stream.ring_out = 0;
    stream.ring_ready = 0;
}

bool take_in(SampleStream& stream, const unsigned char* data, int length, long long written) {
    if (stream.broken) return false;
    const int packet_bytes = stream.plan.packet_bytes;
    for (int packet = 0; packet < length; packet += packet_bytes) {
        const int end = packet + packet_bytes < length ? packet + packet_bytes : length;
        if (end - packet < STATUS_BYTES) return break_at(stream);
        for (int i = packet + STATUS_BYTES; i < end; ++i) {
            if (!take_sample(stream, data[i], written)) return break_at(stream);
        }
    }
    release_whole_blocks(stream);
    return true;
}

bool take_samples(SampleStream& stream, const unsigned char* samples, int length,
                  long long written) {
    if (stream.broken) return false;
    for (int i = 0; i < length; ++i) {
        if (!take_sample(stream, samples[i], written)) return break_at(stream);
    }
    release_whole_blocks(stream);
    return true;
}

int next_bit(SampleStream& stream) {
    if (stream.ring_out == stream.ring_ready) return -1;
    return stream.ring[stream.ring_out++ & (RING_BITS - 1)];
}

long long unread_bits(const SampleStream& stream) { return stream.ring_in - stream.ring_out; }

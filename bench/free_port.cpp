// A port that costs nothing: read_bit plays one clean capture's bits from memory, so that a
// benchmark of capture_frame times the protocol's own work per bit.
#include "bench/free_port.h"

#include "link/port.h"

namespace {

constexpr long START_BITS = 100 + 65 + 16;
unsigned char bits[START_BITS + 8L * FRAME_BYTES];
long next_bit = 0;

}  // namespace

void load_free_port(const FrameBuffer& frame) {
    long at = 0;
    for (int i = 0; i < 100; ++i) bits[at++] = 1;
    for (int i = 0; i < 65 + 16; ++i) bits[at++] = 0;
    for (int i = 0; i < FRAME_BYTES; ++i) {
        for (int shift = 7; shift >= 0; --shift) bits[at++] = (frame.bytes[i] >> shift) & 1;
    }
    next_bit = 0;
}

long free_port_bits() { return START_BITS + 8L * FRAME_BYTES; }

bool open_port(const char*) { return true; }

int read_bit() {
    const int bit = bits[next_bit];
    next_bit = next_bit + 1 == free_port_bits() ? 0 : next_bit + 1;
    return bit;
}

PulseBits read_bits(int most) { return read_bits_one_by_one(most); }

void port_between_frames() {}

void close_port() {}

PortLostReason port_lost_reason() { return PortLostReason{PortLoss::NONE, 0}; }

bool port_given_back() { return true; }

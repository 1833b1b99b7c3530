#pragma once

// The byte stream the fast path writes to an FTDI chip in synchronous bit-bang, and the check of
// every sample that comes back, apart from USB: plain functions over a state the caller holds.
//
// The chip reads its pins, then drives the byte it took, so each sample shows the byte before it
// on the pins that the program drives, besides the device's data. The stream is cut into blocks
// of whole bulk-IN packets' worth of samples; each block starts and ends with an idle pair (no
// pulse) and has pulse pairs between: the pulse byte raises RTS, the idle byte lowers it, and the
// idle byte's sample, taken while RTS is asserted, is the bit. A sample lost or made up anywhere
// shifts the pattern: one alone shows at once, a pair at the idle pairs, so a block's bits are
// handed out once its own samples have come back as written.

// The pins in bit-bang, as on the UART: all active low.
constexpr unsigned char PIN_TXD = 0x01;
constexpr unsigned char PIN_RTS = 0x04;
constexpr unsigned char PIN_CTS = 0x08;
constexpr unsigned char PIN_DTR = 0x10;
constexpr unsigned char PIN_DSR = 0x20;
constexpr unsigned char PIN_DCD = 0x40;
constexpr unsigned char PIN_RI = 0x80;

// Between pulses TXD idles high, RTS is deasserted and DTR asserted; a pulse asserts RTS.
constexpr unsigned char IDLE_BYTE = static_cast<unsigned char>(0xFF & ~PIN_DTR);
constexpr unsigned char PULSE_BYTE = static_cast<unsigned char>(IDLE_BYTE & ~PIN_RTS);

// Every bulk-IN packet begins with the chip's two modem-status bytes.
constexpr int STATUS_BYTES = 2;
// The most bytes a block may have (8 high-speed packets' samples), and a bulk-IN transfer (two
// blocks' packets).
constexpr int MOST_BLOCK_BYTES = 8 * (512 - STATUS_BYTES);
constexpr int MOST_IN_BYTES = 16 * 512;
constexpr int RING_BITS = 16384;  // a power of two, above four blocks' bits

struct PinLayout {
    unsigned char outputs;  // driven by the program: TXD, RTS and, where the chip has it, DTR
    unsigned char data;     // the inputs that carry the device's bit
};

// How the stream is cut: blocks of whole packets, read back two at a time, three in flight.
struct BlockPlan {
    int packet_bytes;  // the bulk-IN endpoint's packet size: 64 at full speed, 512 at high
    int block_bytes;   // bytes of one block, and samples back for it
    int in_bytes;      // a bulk-IN transfer: two blocks' packets
    int window;        // bytes written but not yet sampled back, at most
};

// The plan for a chip whose FIFO holds `chip_fifo` samples: blocks as large as the FIFO holds, in
// whole packets; three blocks in flight, the later ones waiting in the chip's and the host's
// queues (the chip takes a byte only when its FIFO has room for the sample) while the first is
// clocked. False for a packet size it cannot use.
bool plan_blocks(int packet_bytes, int chip_fifo, BlockPlan& plan);

// A block's bytes, as it is written.
void fill_block(unsigned char* bytes, const BlockPlan& plan);

// Pulses a block gives.
int block_bits(const BlockPlan& plan);

// Whether one more block may be written: the samples in flight stay within the window, and their
// bits, with those not yet taken, within the ring.
bool may_write_block(const BlockPlan& plan, long long written, long long sampled,
                     long long unread_bits);

struct SampleStream {
    BlockPlan plan;
    PinLayout pins;
    long long sampled;              // samples taken, in order: the index of the next
    bool broken;                    // a sample was not as driven, or more came than were written
    long long broken_at;            // the sample where it showed
    unsigned char ring[RING_BITS];  // the bits, until read
    long long ring_in, ring_out;
    long long ring_ready;  // bits before this one are of blocks that checked out whole
};

void stream_start(SampleStream& stream, const BlockPlan& plan, const PinLayout& pins);

// One bulk-IN transfer's bytes: packets of the plan's size, the last one maybe short, each led by
// the status bytes. Checks each sample against the byte it must show and puts the bits into the
// ring. False, and the stream broken from then on, at the first sample that is not as driven or
// beyond the `written` bytes; the bits of the blocks that checked out before it can still be had.
bool take_in(SampleStream& stream, const unsigned char* data, int length, long long written);

// The same for samples that come without the status bytes (as FTDI's D2XX library hands them
// out): `length` samples in order.
bool take_samples(SampleStream& stream, const unsigned char* samples, int length,
                  long long written);

// The next bit of a block that checked out, or -1 when there is none yet.
int next_bit(SampleStream& stream);

long long unread_bits(const SampleStream& stream);

#include "link/way_ftdi_bitbang.h"

#include <libusb.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

extern "C" {
#include <ftdi.h>
}

#include "link/bitbang_stream.h"
#include "link/ftdi_chips.h"
#include "link/port.h"
#include "link/usb_sysfs.h"
#include "link/usb_takeover.h"

namespace {

// Every block fills whole packets, so no sample waits for the chip's latency timer; a long one
// keeps it from ending waiting reads with empty packets.
constexpr unsigned char LATENCY_MS = 16;
constexpr int CONTROL_TIMEOUT_MS = 300;
// Samples that stop for this long end the fast path: the chip answers whether or not the device
// is there, so only a chip or bus fault stops them.
constexpr int STALL_MS = 300;

// Three blocks in flight, and as many again whose completion is still on its way.
constexpr int OUT_TRANSFERS = 6;
constexpr int IN_TRANSFERS = 4;  // reads waiting ahead, so that one is there when samples are

// libftdi's kind of chip, which its baud-rate arithmetic needs, as libftdi itself tells it by
// bcdDevice.
ftdi_chip_type libftdi_type(const FtdiChip& chip) {
    switch (chip.bcd_device) {
        case 0x0700:
            return TYPE_2232H;
        case 0x0800:
            return TYPE_4232H;
        case 0x0900:
            return TYPE_232H;
        case 0x1000:
            return TYPE_230X;
        default:
            return TYPE_R;
    }
}

constexpr int PRODUCT_BYTES = 128;

struct FastPath {
    UsbTakeover usb;
    ftdi_context* ftdi;
    const FtdiChip* chip;
    unsigned char out_endpoint, in_endpoint;
    libusb_transfer* outs[OUT_TRANSFERS];
    bool out_busy[OUT_TRANSFERS];
    unsigned char out_buffers[OUT_TRANSFERS][MOST_BLOCK_BYTES];
    libusb_transfer* ins[IN_TRANSFERS];
    bool in_busy[IN_TRANSFERS];
    unsigned char in_buffers[IN_TRANSFERS][MOST_IN_BYTES];
    SampleStream stream;
    long long written;      // bytes handed to the chip
    long long progress_ms;  // when samples last came, or the first block went
    bool away;              // between frames: the program is busy elsewhere until its next read
    unsigned char original_latency;
    PinLayout pins;
    char chip_name[PORT_LABEL_BYTES];
};

FastPath fast;

const FtdiChip* find_chip(const UsbSerialPlace& place) {
    if (strcmp(place.driver, "ftdi_sio") != 0) return nullptr;
    return ftdi_chip_by_bcd_device(place.bcd_device);
}

// The chip's pins: asked of an FT-X by its product string, known for the others.
bool find_pins(const FtdiChip& chip, PinLayout& pins) {
    unsigned char product[PRODUCT_BYTES] = {};
    if (chip.named_by_product) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(libusb_get_device(fast.usb.handle), &descriptor) != 0 ||
            descriptor.iProduct == 0 ||
            libusb_get_string_descriptor_ascii(fast.usb.handle, descriptor.iProduct, product,
                                               sizeof product - 1) <= 0) {
            return false;
        }
    }
    const char* name = chip.name;
    if (!ftdi_chip_pins(chip, reinterpret_cast<const char*>(product), pins, name)) return false;
    snprintf(fast.chip_name, sizeof fast.chip_name, "%s", name);
    return true;
}

void LIBUSB_CALL out_done(libusb_transfer* transfer) {
    const int slot = static_cast<int>(reinterpret_cast<intptr_t>(transfer->user_data));
    fast.out_busy[slot] = false;
    if (transfer->status == LIBUSB_TRANSFER_CANCELLED) return;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED ||
        transfer->actual_length != transfer->length) {
        usb_note_failure(fast.usb, transfer->status);
    }
}

void LIBUSB_CALL in_done(libusb_transfer* transfer) {
    const int slot = static_cast<int>(reinterpret_cast<intptr_t>(transfer->user_data));
    fast.in_busy[slot] = false;
    // After a failure nothing more reaches the bits: later samples may follow a gap.
    if (fast.usb.failed || transfer->status == LIBUSB_TRANSFER_CANCELLED) return;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        usb_note_failure(fast.usb, transfer->status);
        return;
    }
    const long long before = fast.stream.sampled;
    if (!take_in(fast.stream, transfer->buffer, transfer->actual_length, fast.written)) {
        fast.usb.failed = true;
    }
    if (fast.stream.sampled != before) fast.progress_ms = usb_now_ms();
}

void submit_reads() {
    for (int slot = 0; slot < IN_TRANSFERS && !fast.usb.failed; ++slot) {
        if (fast.in_busy[slot]) continue;
        libusb_fill_bulk_transfer(fast.ins[slot], fast.usb.handle, fast.in_endpoint,
                                  fast.in_buffers[slot], fast.stream.plan.in_bytes, in_done,
                                  reinterpret_cast<void*>(static_cast<intptr_t>(slot)), 0);
        fast.in_busy[slot] = libusb_submit_transfer(fast.ins[slot]) == 0;
        if (!fast.in_busy[slot]) fast.usb.failed = true;
    }
}

// While the program is away no completion is seen and nothing more is sent: every block that
// has a transfer of its own goes at once, as many as the reads waiting ahead take back (their
// samples would otherwise wait in the chip's FIFO, and stop it).
constexpr int AWAY_BLOCKS = OUT_TRANSFERS;
static_assert(AWAY_BLOCKS <= 2 * IN_TRANSFERS, "the reads ahead take the away blocks' samples");

void write_blocks() {
    BlockPlan plan = fast.stream.plan;
    if (fast.away) plan.window = AWAY_BLOCKS * plan.block_bytes;
    for (int slot = 0; slot < OUT_TRANSFERS && !fast.usb.failed; ++slot) {
        if (fast.out_busy[slot]) continue;
        if (!may_write_block(plan, fast.written, fast.stream.sampled, unread_bits(fast.stream))) {
            return;
        }
        if (fast.written == fast.stream.sampled) fast.progress_ms = usb_now_ms();
        libusb_fill_bulk_transfer(fast.outs[slot], fast.usb.handle, fast.out_endpoint,
                                  fast.out_buffers[slot], plan.block_bytes, out_done,
                                  reinterpret_cast<void*>(static_cast<intptr_t>(slot)), 0);
        if (libusb_submit_transfer(fast.outs[slot]) != 0) {
            fast.usb.failed = true;
            return;
        }
        fast.out_busy[slot] = true;
        fast.written += plan.block_bytes;
    }
}

// Keeps the chip busy: three blocks in flight, and reads waiting for their samples. The blocks go
// first, so that right after the switch into bit-bang the first transfer drives the idle byte.
void keep_going(void*) {
    write_blocks();
    submit_reads();
}

bool stalled() {
    return fast.written > fast.stream.sampled && usb_now_ms() - fast.progress_ms > STALL_MS;
}

// The time the program was away between frames is not the chip's: its stall clock starts again.
void back_from_away() {
    if (!fast.away) return;
    fast.away = false;
    fast.progress_ms = usb_now_ms();
}

// Samples that stop coming end the way like a failed transfer.
int next_bit(void*) {
    back_from_away();
    const int bit = next_bit(fast.stream);
    if (bit < 0 && stalled()) fast.usb.failed = true;
    return bit;
}

bool busy(void*) {
    for (bool busy : fast.out_busy)
        if (busy) return true;
    for (bool busy : fast.in_busy)
        if (busy) return true;
    return false;
}

// Lets the pulses already sent be clocked out and their samples read, reading on until all are
// in or they stop coming, so that the chip is idle when it goes back to UART mode.
bool draining(void*) {
    back_from_away();
    if (fast.usb.failed || fast.stream.sampled >= fast.written || stalled()) return false;
    submit_reads();
    return true;
}

void call_off(void*) {
    for (int slot = 0; slot < IN_TRANSFERS; ++slot) {
        if (fast.in_busy[slot]) libusb_cancel_transfer(fast.ins[slot]);
    }
    for (int slot = 0; slot < OUT_TRANSFERS; ++slot) {
        if (fast.out_busy[slot]) libusb_cancel_transfer(fast.outs[slot]);
    }
}

// What the way needs of the device, before anything changes: the packet size and the pins for
// the plan, and everything that can fail for want of memory.
bool prepare(void*) {
    const int packet_bytes =
        libusb_get_max_packet_size(libusb_get_device(fast.usb.handle), fast.in_endpoint);
    BlockPlan plan{};
    if (!plan_blocks(packet_bytes, fast.chip->chip_fifo, plan) ||
        !find_pins(*fast.chip, fast.pins)) {
        return false;
    }
    stream_start(fast.stream, plan, fast.pins);
    for (unsigned char(&buffer)[MOST_BLOCK_BYTES] : fast.out_buffers) fill_block(buffer, plan);
    for (libusb_transfer*& transfer : fast.outs) {
        transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) return false;
    }
    for (libusb_transfer*& transfer : fast.ins) {
        transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) return false;
    }
    fast.ftdi = ftdi_new();
    return fast.ftdi != nullptr &&
           ftdi_set_interface(fast.ftdi, static_cast<ftdi_interface>(
                                             INTERFACE_A + fast.usb.interface_number)) == 0;
}

// A transfer still busy is left alone: libusb may yet complete it. The device is the take-over's
// to close.
void release(void*) {
    for (int slot = 0; slot < OUT_TRANSFERS; ++slot) {
        if (!fast.out_busy[slot]) libusb_free_transfer(fast.outs[slot]);
        fast.outs[slot] = nullptr;
    }
    for (int slot = 0; slot < IN_TRANSFERS; ++slot) {
        if (!fast.in_busy[slot]) libusb_free_transfer(fast.ins[slot]);
        fast.ins[slot] = nullptr;
    }
    if (fast.ftdi == nullptr) return;
    ftdi_set_usbdev(fast.ftdi, nullptr);
    ftdi_free(fast.ftdi);
    fast.ftdi = nullptr;
}

// The chip set up for bit-bang, then the first blocks on their way at once, so that the pins take
// the idle byte's levels (DTR asserted) in the first transfer after the switch.
bool set_up(void*) {
    ftdi_set_usbdev(fast.ftdi, fast.usb.handle);
    fast.ftdi->type = libftdi_type(*fast.chip);
    fast.ftdi->usb_read_timeout = CONTROL_TIMEOUT_MS;
    fast.ftdi->usb_write_timeout = CONTROL_TIMEOUT_MS;
    // The rate before the mode: in bit-bang libftdi would set four times the figure it is given.
    if (ftdi_get_latency_timer(fast.ftdi, &fast.original_latency) != 0 ||
        ftdi_set_latency_timer(fast.ftdi, LATENCY_MS) != 0 || ftdi_tcioflush(fast.ftdi) != 0 ||
        ftdi_set_baudrate(fast.ftdi, FTDI_BITBANG_BAUD) != 0 ||
        ftdi_set_bitmode(fast.ftdi, fast.stream.pins.outputs, BITMODE_SYNCBB) != 0) {
        return false;
    }
    keep_going(nullptr);
    return !fast.usb.failed;
}

// The lines as the UART will hold them (RTS deasserted, DTR as told), set before the switch so
// that the UART takes the pins at these levels; then UART mode.
void leave_lines(void*, bool dtr) {
    if (fast.ftdi == nullptr || fast.ftdi->usb_dev == nullptr) return;
    ftdi_setdtr_rts(fast.ftdi, dtr ? 1 : 0, 0);
    ftdi_set_bitmode(fast.ftdi, 0, BITMODE_RESET);
    ftdi_set_latency_timer(fast.ftdi, fast.original_latency);
}

const UsbWay WAY = {&fast,      prepare,  release, set_up,   next_bit,
                    keep_going, draining, busy,    call_off, leave_lines};

}  // namespace

Offer ftdi_bitbang_take(TtyOffer& offer, WayEnd& end) {
    if (!offer.usb) return Offer::DECLINED;
    const FtdiChip* chip = find_chip(offer.place);
    if (chip == nullptr) return Offer::DECLINED;
    fast = FastPath{};
    fast.chip = chip;
    // libftdi's endpoints for the interface: OUT 0x02, 0x04, ..., IN 0x81, 0x83, ...
    fast.out_endpoint = static_cast<unsigned char>(0x02 + 2 * offer.place.interface_number);
    fast.in_endpoint = static_cast<unsigned char>(0x81 + 2 * offer.place.interface_number);
    snprintf(fast.chip_name, sizeof fast.chip_name, "%s", chip->name);
    const Offer taken = usb_take(fast.usb, WAY, offer, end);
    snprintf(offer.chip, sizeof offer.chip, "%s", fast.chip_name);
    return taken;
}

int ftdi_bitbang_read_bit(WayEnd& end) { return usb_read_bit(fast.usb, WAY, end); }

void ftdi_bitbang_between_frames() {
    if (fast.usb.failed) return;  // the next read ends the way
    fast.away = true;
    keep_going(nullptr);
}

bool ftdi_bitbang_close() { return usb_close(fast.usb, WAY); }

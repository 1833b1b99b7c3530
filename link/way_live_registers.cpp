#include "link/way_live_registers.h"

#include <libusb.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "link/pulse_queue.h"
#include "link/usb_takeover.h"

namespace {

constexpr uint8_t VENDOR_OUT = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_OUT;
constexpr uint8_t VENDOR_IN = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_IN;
constexpr uint8_t CLASS_OUT = LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
constexpr int MOST_READ_BYTES = 2;
constexpr unsigned TRANSFER_TIMEOUT_MS = 1000;

// What a chip is asked, as its driver asks it: the request that sets RTS and DTR, and the read of
// the register whose byte holds the four inputs, active low.
struct LiveChip {
    uint8_t lines_type, lines_request;
    uint16_t dtr, rts;    // the value's bits that assert them
    bool lines_inverted;  // the value is the complement of the lines to assert
    uint8_t read_request;
    uint16_t read_value;
    uint16_t read_bytes;
    uint8_t inputs;  // the byte's bits of CTS, DSR, RI and DCD
};

// CH340 and CH341: the modem-control request, and the registers 0x06 (the lines) and 0x07.
const LiveChip CH340 = {VENDOR_OUT, 0xA4, 0x20, 0x40, true, 0x95, 0x0706, 2, 0x0F};
// PL2303 HX, HXD, TA, TB and the older "type 01": the class request that sets the lines, and the
// vendor read of 0x87 (RI 0x01, DCD 0x02, DSR 0x04, CTS 0x08).
const LiveChip PL2303_HX = {CLASS_OUT, 0x22, 0x01, 0x02, false, 0x01, 0x0087, 1, 0x0F};
// PL2303 HXN and the G series, which refuse the classic vendor read: 0x81 of 0x80 (CTS 0x08,
// DSR 0x20, DCD 0x40, RI 0x80).
const LiveChip PL2303_HXN = {CLASS_OUT, 0x22, 0x01, 0x02, false, 0x81, 0x0080, 1, 0xE8};

// Tells a PL2303's family apart before its set-up, by its descriptor and by whether it answers
// the classic vendor read of 0x8080.
constexpr uint16_t PL2303_PROBE_VALUE = 0x8080;
constexpr uint8_t MAX_PACKET_0 = 64;
constexpr uint16_t USB_1_1 = 0x0110;
// What some classic chips report for 1.1; the kernel's driver reads it so.
constexpr uint16_t USB_1_1_AS_1_01 = 0x0101;
constexpr uint16_t USB_2_0 = 0x0200;

struct Pulse {
    libusb_transfer* transfers[REQUESTS_PER_PULSE];
    unsigned char buffers[REQUESTS_PER_PULSE][LIBUSB_CONTROL_SETUP_SIZE + MOST_READ_BYTES];
};

struct LivePath {
    UsbTakeover usb;
    const LiveChip* chip;
    char chip_name[PORT_LABEL_BYTES];
    Pulse pulses[PULSES_AHEAD];
    PulseQueue queue;
    bool dtr;  // as the kernel raised it at open
};

LivePath live;

uint16_t lines_value(bool rts) {
    const LiveChip& chip = *live.chip;
    const uint16_t asserted =
        static_cast<uint16_t>((live.dtr ? chip.dtr : 0) | (rts ? chip.rts : 0));
    return chip.lines_inverted ? static_cast<uint16_t>(~asserted) : asserted;
}

bool set_lines(bool rts) {
    return libusb_control_transfer(live.usb.handle, live.chip->lines_type, live.chip->lines_request,
                                   lines_value(rts), 0, nullptr, 0, TRANSFER_TIMEOUT_MS) == 0;
}

// The chip's register read at once; -1 when it is refused.
int read_lines_now() {
    unsigned char data[MOST_READ_BYTES] = {};
    const LiveChip& chip = *live.chip;
    const int got =
        libusb_control_transfer(live.usb.handle, VENDOR_IN, chip.read_request, chip.read_value, 0,
                                data, chip.read_bytes, TRANSFER_TIMEOUT_MS);
    return got == chip.read_bytes ? data[0] : -1;
}

int sample_of(unsigned char lines) { return (~lines & live.chip->inputs) != 0 ? 1 : 0; }

void set_name(const char* name) { snprintf(live.chip_name, sizeof live.chip_name, "%s", name); }

// The PL2303's family. Done after the claim: the probe read goes to a chip no driver is using.
bool find_pl2303_family() {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(libusb_get_device(live.usb.handle), &descriptor) != 0) {
        return false;
    }
    live.chip = &PL2303_HX;
    if (descriptor.bDeviceClass == LIBUSB_CLASS_COMM ||
        descriptor.bMaxPacketSize0 != MAX_PACKET_0) {
        set_name("PL2303");
        return true;
    }
    if (descriptor.bcdUSB == USB_1_1 || descriptor.bcdUSB == USB_1_1_AS_1_01) {
        set_name("PL2303HX");
        return true;
    }
    unsigned char probe = 0;
    if (descriptor.bcdUSB == USB_2_0 &&
        (descriptor.bcdDevice == 0x0300 || descriptor.bcdDevice == 0x0500) &&
        libusb_control_transfer(live.usb.handle, VENDOR_IN, PL2303_HX.read_request,
                                PL2303_PROBE_VALUE, 0, &probe, 1, TRANSFER_TIMEOUT_MS) == 1) {
        set_name("PL2303TA");
        return true;
    }
    live.chip = &PL2303_HXN;
    set_name("PL2303HXN");
    return true;
}

int slot_of(const Pulse& pulse) { return static_cast<int>(&pulse - live.pulses); }

void LIBUSB_CALL request_done(libusb_transfer* transfer) {
    Pulse& pulse = *static_cast<Pulse*>(transfer->user_data);
    int request = 0;
    while (request < REQUESTS_PER_PULSE && pulse.transfers[request] != transfer) ++request;
    bool ok = transfer->status == LIBUSB_TRANSFER_COMPLETED;
    int sample = 0;
    if (ok && request == STATUS_READ) {
        ok = transfer->actual_length == live.chip->read_bytes;
        if (ok) sample = sample_of(libusb_control_transfer_get_data(transfer)[0]);
    }
    if (!ok) usb_note_failure(live.usb, transfer->status);
    queue_request_back(live.queue, slot_of(pulse), request, ok, sample);
}

bool send(Pulse& pulse, int request, uint8_t type, uint8_t code, uint16_t value, uint16_t length) {
    unsigned char* buffer = pulse.buffers[request];
    libusb_fill_control_setup(buffer, type, code, value, 0, length);
    libusb_fill_control_transfer(pulse.transfers[request], live.usb.handle, buffer, request_done,
                                 &pulse, TRANSFER_TIMEOUT_MS);
    const bool sent = libusb_submit_transfer(pulse.transfers[request]) == 0;
    if (!sent) live.usb.failed = true;
    queue_request_sent(live.queue, slot_of(pulse), sent);
    return sent;
}

// Keeps PULSES_AHEAD pulses' requests out, each pulse's three in order.
void keep_going(void*) {
    const LiveChip& chip = *live.chip;
    for (int slot; (slot = queue_next_slot(live.queue)) >= 0;) {
        Pulse& pulse = live.pulses[slot];
        queue_send(live.queue, slot);
        if (!send(pulse, RTS_UP, chip.lines_type, chip.lines_request, lines_value(true), 0) ||
            !send(pulse, STATUS_READ, VENDOR_IN, chip.read_request, chip.read_value,
                  chip.read_bytes) ||
            !send(pulse, RTS_DOWN, chip.lines_type, chip.lines_request, lines_value(false), 0)) {
            return;
        }
    }
}

int next_bit(void*) {
    const int bit = queue_next_bit(live.queue);
    if (bit == QUEUE_ENDED) live.usb.failed = true;
    return bit >= 0 ? bit : -1;
}

bool busy(void*) { return queue_busy(live.queue); }

bool prepare(void*) {
    for (Pulse& pulse : live.pulses) {
        for (libusb_transfer*& transfer : pulse.transfers) {
            transfer = libusb_alloc_transfer(0);
            if (transfer == nullptr) return false;
        }
    }
    return true;
}

// A transfer still busy is left alone: libusb may yet complete it.
void release(void*) {
    const bool out = queue_busy(live.queue);
    for (Pulse& pulse : live.pulses) {
        for (libusb_transfer*& transfer : pulse.transfers) {
            if (!out) libusb_free_transfer(transfer);
            transfer = nullptr;
        }
    }
}

// DTR asserted and RTS not, as the tty had them; a read of the lines, which a chip that refuses
// it refuses here rather than mid-capture; then the first pulses at once.
bool set_up(void*) {
    if (live.chip == nullptr && !find_pl2303_family()) return false;
    if (!set_lines(false) || read_lines_now() < 0) return false;
    queue_start(live.queue);
    keep_going(nullptr);
    return !live.usb.failed;
}

void leave_lines(void*, bool dtr) {
    live.dtr = dtr;
    set_lines(false);
}

const UsbWay WAY = {&live,      prepare, release, set_up,  next_bit,
                    keep_going, busy,    busy,    nullptr, leave_lines};

}  // namespace

Offer live_registers_take(TtyOffer& offer, WayEnd& end) {
    if (!offer.usb) return Offer::DECLINED;
    live = LivePath{};
    live.dtr = true;
    if (strcmp(offer.place.driver, "ch341") == 0) {
        live.chip = &CH340;
        set_name("CH340");
    } else if (strcmp(offer.place.driver, "pl2303") != 0) {
        return Offer::DECLINED;
    }
    queue_start(live.queue);
    const Offer taken = usb_take(live.usb, WAY, offer, end);
    snprintf(offer.chip, sizeof offer.chip, "%s", live.chip_name);
    return taken;
}

int live_registers_read_bit(WayEnd& end) { return usb_read_bit(live.usb, WAY, end); }

bool live_registers_close() { return usb_close(live.usb, WAY); }

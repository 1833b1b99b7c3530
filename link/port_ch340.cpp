#include "link/port_ch340.h"

#include <libusb.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "link/port.h"
#include "link/port_usb_bitbang.h"
#include "link/usb_sysfs.h"
#include "link/usb_takeover.h"

namespace {

// The chip's vendor requests, as ch341 sends them.
constexpr uint8_t REQUEST_OUT = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_OUT;
constexpr uint8_t REQUEST_IN = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_IN;
constexpr uint8_t MODEM_CONTROL = 0xA4;  // value: the complement of the lines to assert
constexpr uint8_t READ_REGISTERS = 0x95;
constexpr uint16_t STATUS_REGISTERS = 0x0706;  // 0x06, the lines (active low), and 0x07
constexpr int STATUS_BYTES = 2;
constexpr uint8_t CONTROL_DTR = 0x20;
constexpr uint8_t CONTROL_RTS = 0x40;
constexpr uint8_t STATUS_LINES = 0x0F;  // CTS 0x01, DSR 0x02, RI 0x04, DCD 0x08

// Pulses whose requests are out at once: enough that the chip always has the next ones queued
// while the host takes in the last ones' answers.
constexpr int PULSES_AHEAD = 64;
constexpr int REQUESTS_PER_PULSE = 3;  // RTS up, the status read, RTS down
constexpr unsigned TRANSFER_TIMEOUT_MS = 1000;
constexpr int EVENT_WAIT_US = 100000;  // how long a wait may hold off a signal's handling
constexpr int DRAIN_ROUNDS = 30;

struct Pulse {
    libusb_transfer* transfers[REQUESTS_PER_PULSE];
    unsigned char buffers[REQUESTS_PER_PULSE][LIBUSB_CONTROL_SETUP_SIZE + STATUS_BYTES];
    int busy;       // its requests not yet done
    long long bit;  // the bit it clocks
    int sample;     // -1 until the status read is back
};

struct LivePath {
    UsbTakeover usb;
    Pulse pulses[PULSES_AHEAD];
    long long submitted = 0;  // pulses whose requests are out or done
    long long handed_out = 0;
    bool dtr = true;  // as the kernel raised it at open
    bool failed = false;
    bool gone = false;  // the adapter is off the bus
    int kernel_tty = -1;
};

LivePath live;

bool turned_off() {
    const char* setting = getenv(USB_BITBANG_SETTING);
    return setting != nullptr && (strcmp(setting, "0") == 0 || strcmp(setting, "off") == 0);
}

uint16_t control_value(bool rts) {
    const uint8_t asserted =
        static_cast<uint8_t>((live.dtr ? CONTROL_DTR : 0) | (rts ? CONTROL_RTS : 0));
    return static_cast<uint16_t>(~asserted);
}

void note_status(libusb_transfer_status status) {
    live.failed = true;
    if (status == LIBUSB_TRANSFER_NO_DEVICE) live.gone = true;
}

void LIBUSB_CALL request_done(libusb_transfer* transfer) {
    Pulse& pulse = *static_cast<Pulse*>(transfer->user_data);
    --pulse.busy;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        note_status(transfer->status);
        return;
    }
    if (transfer == pulse.transfers[1]) {
        if (transfer->actual_length != STATUS_BYTES) {
            live.failed = true;
            return;
        }
        const unsigned char lines = libusb_control_transfer_get_data(transfer)[0];
        pulse.sample = (~lines & STATUS_LINES) != 0 ? 1 : 0;
    }
}

bool submit(Pulse& pulse, int index, uint8_t type, uint8_t request, uint16_t value,
            uint16_t length) {
    unsigned char* buffer = pulse.buffers[index];
    libusb_fill_control_setup(buffer, type, request, value, 0, length);
    libusb_fill_control_transfer(pulse.transfers[index], live.usb.handle, buffer, request_done,
                                 &pulse, TRANSFER_TIMEOUT_MS);
    if (libusb_submit_transfer(pulse.transfers[index]) != 0) {
        live.failed = true;
        return false;
    }
    ++pulse.busy;
    return true;
}

// Keeps PULSES_AHEAD pulses' requests out, each pulse's three in order.
void keep_going() {
    while (!live.failed && live.submitted - live.handed_out < PULSES_AHEAD) {
        Pulse& pulse = live.pulses[live.submitted % PULSES_AHEAD];
        if (pulse.busy > 0) return;  // its last requests are still out
        pulse.bit = live.submitted;
        pulse.sample = -1;
        if (!submit(pulse, 0, REQUEST_OUT, MODEM_CONTROL, control_value(true), 0) ||
            !submit(pulse, 1, REQUEST_IN, READ_REGISTERS, STATUS_REGISTERS, STATUS_BYTES) ||
            !submit(pulse, 2, REQUEST_OUT, MODEM_CONTROL, control_value(false), 0)) {
            return;
        }
        ++live.submitted;
    }
}

void wait_for_events() {
    timeval wait{0, EVENT_WAIT_US};
    const int result = libusb_handle_events_timeout_completed(live.usb.context, &wait, nullptr);
    if (result != 0 && result != LIBUSB_ERROR_INTERRUPTED) live.failed = true;
}

bool any_busy() {
    for (const Pulse& pulse : live.pulses)
        if (pulse.busy > 0) return true;
    return false;
}

bool allocate() {
    for (Pulse& pulse : live.pulses) {
        for (libusb_transfer*& transfer : pulse.transfers) {
            transfer = libusb_alloc_transfer(0);
            if (transfer == nullptr) return false;
        }
    }
    return true;
}

// A transfer still busy is left alone: libusb may yet complete it.
void free_transfers() {
    for (Pulse& pulse : live.pulses) {
        for (libusb_transfer*& transfer : pulse.transfers) {
            if (pulse.busy == 0) libusb_free_transfer(transfer);
            transfer = nullptr;
        }
    }
}

// The requests out are let run (each ends, or times out), so that RTS ends deasserted by the
// last of them; then the lines as the kernel's path will hold them, and the adapter given back.
int end_live_path(bool reopen) {
    for (int round = 0; round < DRAIN_ROUNDS && any_busy() && !live.gone; ++round) {
        wait_for_events();
    }
    if (!live.gone && live.usb.handle != nullptr) {
        live.dtr = reopen || !live.usb.hang_up_on_close;
        libusb_control_transfer(live.usb.handle, REQUEST_OUT, MODEM_CONTROL, control_value(false),
                                0, nullptr, 0, TRANSFER_TIMEOUT_MS);
    }
    free_transfers();
    return usb_give_back(live.usb, reopen);
}

}  // namespace

bool ch340_open(int& tty_fd, const char* tty_path) {
    UsbSerialPlace place{};
    if (turned_off() || !find_usb_serial(tty_fd, place) || strcmp(place.driver, "ch341") != 0) {
        return false;
    }
    live = LivePath{};
    if (!usb_takeover_open(live.usb, place, tty_fd, tty_path)) return false;
    // Everything that can fail for want of memory, before anything changes.
    if (!allocate()) {
        free_transfers();
        usb_takeover_close(live.usb);
        return false;
    }
    if (!usb_takeover_claim(live.usb)) {
        free_transfers();
        if (!live.usb.detached) {
            usb_takeover_close(live.usb);
            return false;
        }
        tty_fd = usb_give_back(live.usb, true);
        usb_release_signals();
        return false;
    }
    // DTR asserted and RTS not, as the tty had them; the first pulses go out at once.
    if (libusb_control_transfer(live.usb.handle, REQUEST_OUT, MODEM_CONTROL, control_value(false),
                                0, nullptr, 0, TRANSFER_TIMEOUT_MS) != 0) {
        tty_fd = end_live_path(true);
        usb_release_signals();
        return false;
    }
    keep_going();
    return true;
}

int ch340_read_bit() {
    for (;;) {
        const Pulse& next = live.pulses[live.handed_out % PULSES_AHEAD];
        if (live.handed_out < live.submitted && next.bit == live.handed_out && next.sample >= 0) {
            const int bit = next.sample;  // the slot may take the next pulse at once
            ++live.handed_out;
            keep_going();
            return bit;
        }
        if (usb_signal_caught()) {
            live.kernel_tty = -1;
            end_live_path(false);
            usb_release_signals();  // ends the program, as the signal would have
            return PORT_LOST;
        }
        if (live.failed) {
            live.kernel_tty = end_live_path(!live.gone);
            usb_release_signals();
            return live.gone ? PORT_LOST : PORT_RESTART;
        }
        keep_going();
        wait_for_events();
    }
}

int ch340_kernel_tty() { return live.kernel_tty; }

void ch340_close() {
    end_live_path(false);
    usb_release_signals();
}

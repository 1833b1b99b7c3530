#include "link/port_usb_bitbang.h"

#include <libusb.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

extern "C" {
#include <ftdi.h>
}

#include "link/port.h"
#include "link/usb_sysfs.h"

namespace {

// The chip's pins in bit-bang, as on its UART: D0 TXD, D2 RTS#, D4 DTR# are ours to drive; D3
// CTS#, D5 DSR#, D6 DCD#, D7 RI# carry the device's bit. All are active low.
constexpr unsigned char PIN_TXD = 0x01;
constexpr unsigned char PIN_RTS = 0x04;
constexpr unsigned char PIN_DTR = 0x10;
constexpr unsigned char DATA_PINS = 0x08 | 0x20 | 0x40 | 0x80;
constexpr unsigned char OUTPUT_PINS = PIN_TXD | PIN_RTS | PIN_DTR;
// Between pulses: TXD idle (high), RTS deasserted (high), DTR asserted (low) as the kernel left
// it at open. A pulse asserts RTS.
constexpr unsigned char IDLE_BYTE = static_cast<unsigned char>(0xFF & ~PIN_DTR);
constexpr unsigned char PULSE_BYTE = static_cast<unsigned char>(IDLE_BYTE & ~PIN_RTS);

// The chip samples the pins before it drives each byte, so a pulse is two bytes: the pulse, whose
// sample shows the pins before it, and the idle byte, whose sample is taken while RTS is
// asserted: that one is the bit.
constexpr int BYTES_PER_BIT = 2;

// Full speed: 64-byte packets, each bulk-IN one led by two modem-status bytes.
constexpr int PACKET_BYTES = 64;
constexpr int STATUS_BYTES = 2;
constexpr int SAMPLES_PER_PACKET = PACKET_BYTES - STATUS_BYTES;
// One OUT transfer's pulses fill one IN transfer of four packets with their samples: few
// transfers, and on an FT232R, whose chip FIFO holds 256 samples, as many as may be in flight.
constexpr int PACKETS_PER_TRANSFER = 4;
constexpr int OUT_BYTES = PACKETS_PER_TRANSFER * SAMPLES_PER_PACKET;
constexpr int IN_BYTES = PACKETS_PER_TRANSFER * PACKET_BYTES;
constexpr int OUT_TRANSFERS = 16;  // as many as the largest chip FIFO has room for
// Reads waiting ahead, so that one is always there when the samples are: a read's round trip
// then overlaps the clocking of the blocks before it.
constexpr int IN_TRANSFERS = 4;

// FTDI's application note: the bit-bang clock is 16 times the baud rate the chip is set to, and
// libftdi sets four times the figure it is given while bit-bang is on. 5000 gives a byte every
// 3.1 us: the sample follows the rising edge of RTS by as long as on a native UART.
constexpr int BITBANG_BAUD = 5000;
// Every block fills whole packets, so no sample waits for the chip's latency timer; a long one
// keeps it from ending waiting reads with empty packets.
constexpr unsigned char LATENCY_MS = 16;
constexpr int EVENT_WAIT_US = 100000;  // how long a wait may hold off a signal's handling

struct BitbangChip {
    unsigned bcd_device;  // as libftdi tells the chips apart
    int rx_fifo;          // chip-to-host bytes: how far ahead of the samples we may clock
};
const BitbangChip CHIPS[] = {
    {0x0600, 256},   // FT232R
    {0x0700, 4096},  // FT2232H
    {0x0800, 2048},  // FT4232H
    {0x0900, 1024},  // FT232H
    {0x1000, 512},   // FT-X
};

constexpr int RING_BITS = 8192;  // a power of two

struct FastPath {
    ftdi_context* ftdi = nullptr;
    int tty_fd = -1;  // closed in its turn when the adapter is given back
    int window = 0;   // bytes written but not yet sampled back, at most
    unsigned char original_latency = 16;
    libusb_transfer* outs[OUT_TRANSFERS] = {};
    unsigned char out_buffers[OUT_TRANSFERS][OUT_BYTES] = {};
    bool out_busy[OUT_TRANSFERS] = {};
    libusb_transfer* ins[IN_TRANSFERS] = {};
    unsigned char in_buffers[IN_TRANSFERS][IN_BYTES] = {};
    bool in_busy[IN_TRANSFERS] = {};
    long long written = 0;  // bytes handed to the chip
    long long sampled = 0;  // samples back from it
    unsigned char ring[RING_BITS] = {};
    long long ring_in = 0, ring_out = 0;
    bool lost = false;
    bool hang_up_on_close = true;  // the tty's HUPCL: DTR drops when it is closed
};

FastPath fast;

const int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int HANDLED_COUNT = sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0];
struct sigaction previous_actions[HANDLED_COUNT];
volatile sig_atomic_t caught_signal = 0;

void on_signal(int signal_number) { caught_signal = signal_number; }

// Ctrl+C, SIGTERM and SIGHUP are held off while the adapter is in bit-bang, so that it is given
// back before the program ends; signals that were ignored stay ignored.
void hold_signals() {
    caught_signal = 0;
    for (int i = 0; i < HANDLED_COUNT; ++i) {
        sigaction(HANDLED_SIGNALS[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(HANDLED_SIGNALS[i], &action, nullptr);
    }
}

void release_signals() {
    for (int i = 0; i < HANDLED_COUNT; ++i)
        sigaction(HANDLED_SIGNALS[i], &previous_actions[i], nullptr);
    if (caught_signal != 0) raise(caught_signal);  // now with its own action: the program ends
}

struct UsbPlace {
    int bus, address, interface_number, rx_fifo;
};

bool find_adapter(int tty_fd, UsbPlace& place) {
    UsbSerialPlace usb{};
    if (!find_usb_serial(tty_fd, usb) || strcmp(usb.driver, "ftdi_sio") != 0) return false;
    place.bus = usb.bus;
    place.address = usb.address;
    place.interface_number = usb.interface_number;
    place.rx_fifo = 0;
    for (const BitbangChip& chip : CHIPS) {
        if (chip.bcd_device == usb.bcd_device) place.rx_fifo = chip.rx_fifo;
    }
    return place.rx_fifo > 0;
}

bool turned_off() {
    const char* setting = getenv(USB_BITBANG_SETTING);
    return setting != nullptr && (strcmp(setting, "0") == 0 || strcmp(setting, "off") == 0);
}

void LIBUSB_CALL out_done(libusb_transfer* transfer) {
    const int slot = static_cast<int>(reinterpret_cast<intptr_t>(transfer->user_data));
    fast.out_busy[slot] = false;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED ||
        transfer->actual_length != transfer->length) {
        fast.lost = true;
    }
}

void LIBUSB_CALL in_done(libusb_transfer* transfer) {
    const int slot = static_cast<int>(reinterpret_cast<intptr_t>(transfer->user_data));
    fast.in_busy[slot] = false;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        if (transfer->status != LIBUSB_TRANSFER_CANCELLED) fast.lost = true;
        return;
    }
    // Each packet begins with the two status bytes; the rest are samples, in order.
    for (int packet = 0; packet < transfer->actual_length; packet += PACKET_BYTES) {
        const int end = packet + PACKET_BYTES < transfer->actual_length ? packet + PACKET_BYTES
                                                                        : transfer->actual_length;
        for (int i = packet + STATUS_BYTES; i < end; ++i) {
            if (fast.sampled++ % BYTES_PER_BIT == BYTES_PER_BIT - 1) {
                const bool one = (transfer->buffer[i] & DATA_PINS) != DATA_PINS;
                fast.ring[fast.ring_in++ & (RING_BITS - 1)] = one ? 1 : 0;
            }
        }
    }
}

bool submit_in(int slot) {
    // libftdi names the endpoints as the chip sees them: out_ep is the one the host reads.
    libusb_fill_bulk_transfer(fast.ins[slot], fast.ftdi->usb_dev,
                              static_cast<unsigned char>(fast.ftdi->out_ep), fast.in_buffers[slot],
                              IN_BYTES, in_done,
                              reinterpret_cast<void*>(static_cast<intptr_t>(slot)), 0);
    fast.in_busy[slot] = libusb_submit_transfer(fast.ins[slot]) == 0;
    return fast.in_busy[slot];
}

// Keeps the chip busy: as many pulses in flight as it has room to keep samples for, and reads
// waiting for them.
void keep_going() {
    for (int slot = 0; slot < IN_TRANSFERS; ++slot) {
        if (!fast.in_busy[slot] && !submit_in(slot)) fast.lost = true;
    }
    for (int slot = 0; slot < OUT_TRANSFERS; ++slot) {
        if (fast.out_busy[slot]) continue;
        // Samples in flight, and bits not yet taken, stay within what the ring holds.
        const long long ahead = fast.written - fast.sampled;
        const long long unread_bits = fast.ring_in - fast.ring_out + ahead / BYTES_PER_BIT;
        if (ahead + OUT_BYTES > fast.window || unread_bits + OUT_BYTES / 2 > RING_BITS) break;
        for (int i = 0; i < OUT_BYTES; i += BYTES_PER_BIT) {
            fast.out_buffers[slot][i] = PULSE_BYTE;
            fast.out_buffers[slot][i + 1] = IDLE_BYTE;
        }
        libusb_fill_bulk_transfer(fast.outs[slot], fast.ftdi->usb_dev,
                                  static_cast<unsigned char>(fast.ftdi->in_ep),
                                  fast.out_buffers[slot], OUT_BYTES, out_done,
                                  reinterpret_cast<void*>(static_cast<intptr_t>(slot)), 0);
        if (libusb_submit_transfer(fast.outs[slot]) != 0) {
            fast.lost = true;
            return;
        }
        fast.out_busy[slot] = true;
        fast.written += OUT_BYTES;
    }
}

void wait_for_events() {
    timeval wait{0, EVENT_WAIT_US};
    const int result = libusb_handle_events_timeout_completed(fast.ftdi->usb_ctx, &wait, nullptr);
    // A signal cuts a wait short; it is seen to by the caller.
    if (result != 0 && result != LIBUSB_ERROR_INTERRUPTED) fast.lost = true;
}

bool any_busy(const bool* busy, int count) {
    for (int i = 0; i < count; ++i)
        if (busy[i]) return true;
    return false;
}

// Lets every transfer end: the pulses already sent are clocked out and their samples read, so
// that the chip is idle when it goes back to UART mode; then the reads still waiting are called
// off. A lost adapter answers nothing, so the waits are bounded.
void drain() {
    for (int rounds = 0; rounds < 50 && !fast.lost &&
                         (any_busy(fast.out_busy, OUT_TRANSFERS) || fast.sampled < fast.written);
         ++rounds) {
        wait_for_events();
    }
    for (int slot = 0; slot < IN_TRANSFERS; ++slot) {
        if (fast.in_busy[slot]) libusb_cancel_transfer(fast.ins[slot]);
    }
    for (int rounds = 0; rounds < 20 && (any_busy(fast.out_busy, OUT_TRANSFERS) ||
                                         any_busy(fast.in_busy, IN_TRANSFERS));
         ++rounds) {
        wait_for_events();
    }
}

void free_transfers() {
    for (libusb_transfer*& transfer : fast.outs) {
        libusb_free_transfer(transfer);
        transfer = nullptr;
    }
    for (libusb_transfer*& transfer : fast.ins) {
        libusb_free_transfer(transfer);
        transfer = nullptr;
    }
}

// Back to UART mode with RTS deasserted and the latency timer as it was; the kernel driver is
// attached again when the interface is released.
void give_back() {
    if (fast.ftdi == nullptr) return;  // given back already, on a signal
    drain();
    ftdi_set_bitmode(fast.ftdi, 0, BITMODE_RESET);
    ftdi_setrts(fast.ftdi, 0);
    // As closing the tty would have done.
    if (fast.hang_up_on_close) ftdi_setdtr(fast.ftdi, 0);
    ftdi_set_latency_timer(fast.ftdi, fast.original_latency);
    free_transfers();
    // The old tty must be gone before the driver makes a new one, or it takes another number.
    if (fast.tty_fd >= 0) close(fast.tty_fd);
    fast.tty_fd = -1;
    ftdi_usb_close(fast.ftdi);
    ftdi_free(fast.ftdi);
    fast.ftdi = nullptr;
}

}  // namespace

bool usb_bitbang_open(int tty_fd) {
    UsbPlace place{};
    if (turned_off() || !find_adapter(tty_fd, place)) return false;
    fast = FastPath{};
    fast.ftdi = ftdi_new();
    if (fast.ftdi == nullptr) return false;
    // libusb detaches ftdi_sio as it claims the interface and attaches it again on release.
    fast.ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    ftdi_set_interface(fast.ftdi,
                       static_cast<ftdi_interface>(INTERFACE_A + place.interface_number));
    // Detaching the driver hangs up the tty, which would drop DTR on the way; the device may
    // draw its power from DTR, so it stays asserted until the end, when it drops as at a close.
    termios settings{};
    const bool have_settings = tcgetattr(tty_fd, &settings) == 0;
    fast.hang_up_on_close = !have_settings || (settings.c_cflag & HUPCL) != 0;
    termios keep_dtr = settings;
    keep_dtr.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    if (have_settings) tcsetattr(tty_fd, TCSANOW, &keep_dtr);
    hold_signals();
    if (ftdi_usb_open_bus_addr(fast.ftdi, static_cast<uint8_t>(place.bus),
                               static_cast<uint8_t>(place.address)) != 0) {
        // No access to the USB node, the interface busy: the tty it is, as it was.
        if (have_settings) tcsetattr(tty_fd, TCSANOW, &settings);
        ftdi_free(fast.ftdi);
        fast.ftdi = nullptr;
        release_signals();
        return false;
    }
    fast.window = place.rx_fifo;
    ftdi_get_latency_timer(fast.ftdi, &fast.original_latency);
    bool ready = ftdi_set_latency_timer(fast.ftdi, LATENCY_MS) == 0 &&
                 ftdi_tcioflush(fast.ftdi) == 0 &&
                 ftdi_set_bitmode(fast.ftdi, OUTPUT_PINS, BITMODE_SYNCBB) == 0 &&
                 ftdi_set_baudrate(fast.ftdi, BITBANG_BAUD) == 0;
    for (int slot = 0; slot < OUT_TRANSFERS && ready; ++slot) {
        fast.outs[slot] = libusb_alloc_transfer(0);
        ready = fast.outs[slot] != nullptr;
    }
    for (int slot = 0; slot < IN_TRANSFERS && ready; ++slot) {
        fast.ins[slot] = libusb_alloc_transfer(0);
        ready = fast.ins[slot] != nullptr;
    }
    if (!ready) {
        // The driver comes back, but the detach has hung up this tty: its first call fails and
        // the capture ends with the port-lost message, never a wrong picture.
        give_back();
        release_signals();
        return false;
    }
    fast.tty_fd = tty_fd;
    return true;
}

int usb_bitbang_read_bit() {
    while (fast.ring_out == fast.ring_in) {
        if (caught_signal != 0) {
            give_back();
            release_signals();  // ends the program, as the signal would have
            return PORT_LOST;   // the signal had a handler of its own: the port is gone
        }
        if (fast.lost) return PORT_LOST;
        keep_going();
        wait_for_events();
    }
    return fast.ring[fast.ring_out++ & (RING_BITS - 1)];
}

void usb_bitbang_close() {
    give_back();
    release_signals();
}

/*
 * Answers libusb's calls and the tty-return calls out of one global script, so that the code
 * calling them runs with no adapter attached. Set-up requests and queued transfers both end in
 * carry_out, which moves the control lines, counts pulses and answers status reads. A submitted
 * transfer waits in the queue until an event wait completes it and runs its callback. Failures and
 * signals strike when a request's running number equals one in the script. Counters and line state
 * last until script_adapter, so a test calls that first.
 */
#include "tests/scripted_usb.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "link/tty_return.h"

ScriptedUsb scripted_usb;

namespace {

// Stand-ins for libusb's opaque handles: only their addresses are used.
int context_token, device_token, handle_token;
libusb_device* const DEVICE = reinterpret_cast<libusb_device*>(&device_token);
libusb_device_handle* const HANDLE = reinterpret_cast<libusb_device_handle*>(&handle_token);
// Ends in a null as libusb's own lists do, and is static, so freeing the list has nothing to do.
libusb_device* device_list[2] = {DEVICE, nullptr};

// Active low in the request's value: carry_out complements the value before testing these.
constexpr int CH340_DTR = 0x20, CH340_RTS = 0x40;
constexpr long EVENT_WAIT_NS = 100000000;  // the take-over's own event wait

// The script's signal, raised now.
void raise_signal() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Noted before the raise, because a handler runs before raise returns and silent() must
    // already hold by then. 12 s and 345678901 ns give 12345.
    scripted_usb.signalled_at_ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
    raise(scripted_usb.signal);
}

// signalled_at_ms is -1 until the signal, so it serves as the flag as well as the time.
bool silent() { return scripted_usb.silent_after_signal && scripted_usb.signalled_at_ms >= 0; }

// Holds for good once reached. complete passes the request's own number; the other callers pass
// the count completed so far, which is the number the next one will get.
bool gone(long request) {
    return scripted_usb.gone_at_async >= 0 && request >= scripted_usb.gone_at_async;
}

// Each family's status byte, active low: CTS, DSR, RI and DCD's bits, and the byte with no input
// asserted (the CH340's other bits as the emulated chip has them: 0x20 and 0x40 low).
struct StatusLayout {
    // Indexed by ScriptedInput's value, so the order here must follow that enum.
    unsigned char bits[4];
    unsigned char idle;
};
constexpr StatusLayout CH340_STATUS = {{0x01, 0x02, 0x04, 0x08}, 0x9F};
constexpr StatusLayout PL2303_HX_STATUS = {{0x08, 0x04, 0x01, 0x02}, 0xFF};
constexpr StatusLayout PL2303_HXN_STATUS = {{0x08, 0x20, 0x80, 0x40}, 0xFF};

// The status byte as the chip answers it: the device's bit on one input.
unsigned char status_byte() {
    const ScriptedUsb& usb = scripted_usb;
    // pulses is 1 after the first rise of RTS, hence the index one lower. With bits {1, 0} the
    // input is asserted after pulse 1 and idle after pulse 2; before the first pulse and past the
    // last bit it is idle too. Unless idles_while_low is set, a bit stays up after RTS drops,
    // until the next pulse.
    const bool shown = usb.pulses > 0 && (usb.rts || !usb.idles_while_low) &&
                       static_cast<std::size_t>(usb.pulses) <= usb.bits.size() &&
                       usb.bits[usb.pulses - 1] != 0;
    const StatusLayout& layout = usb.chip == ScriptedChip::CH340       ? CH340_STATUS
                                 : usb.chip == ScriptedChip::PL2303_HX ? PL2303_HX_STATUS
                                                                       : PL2303_HXN_STATUS;
    const unsigned char bit = layout.bits[static_cast<int>(usb.input)];
    // Asserting clears the bit: CTS on the CH340 gives 0x9F & ~0x01 = 0x9E.
    return shown ? static_cast<unsigned char>(layout.idle & ~bit) : layout.idle;
}

void set_rts(bool rts) {
    // Only a rise counts as a pulse; writing RTS asserted twice running does not move on to the
    // next bit.
    if (rts && !scripted_usb.rts) ++scripted_usb.pulses;
    scripted_usb.rts = rts;
}

// One control request carried out: true when the chip takes it, with the bytes read in `data`.
bool carry_out(const unsigned char* setup, unsigned char* data, int& length) {
    const int type = setup[0], request = setup[1];
    // The setup packet's value is little-endian: bytes 0x06, 0x07 make 0x0706. The index and
    // length fields are not looked at.
    const int value = setup[2] | setup[3] << 8;
    length = 0;
    ScriptedUsb& usb = scripted_usb;
    if (usb.chip == ScriptedChip::CH340) {
        if (type == 0x40 && request == 0xA4) {
            // A value of 0xFFDF has 0x20 low and 0x40 high, so it asserts DTR and leaves RTS
            // deasserted.
            usb.dtr = (~value & CH340_DTR) != 0;
            set_rts((~value & CH340_RTS) != 0);
            return true;
        }
        if (type == 0xC0 && request == 0x95 && value == 0x0706) {
            usb.read_request = request;
            usb.read_value = value;
            data[0] = status_byte();
            data[1] = 0;
            length = 2;
            return true;
        }
        return false;
    }
    // The CDC class request for the control lines, active high here, unlike the CH340's: bit 0 is
    // DTR, bit 1 is RTS.
    if (type == 0x21 && request == 0x22) {
        usb.dtr = (value & 0x01) != 0;
        set_rts((value & 0x02) != 0);
        return true;
    }
    if (type == 0xC0 && request == 0x01 && value == 0x8080) {
        if (!usb.answers_probe) return false;
        data[0] = 0;
        length = 1;
        return true;
    }
    const bool hx = usb.chip == ScriptedChip::PL2303_HX;
    // Each family takes only its own status read; the other's falls through and is refused.
    if (type == 0xC0 && ((hx && request == 0x01 && value == 0x0087) ||
                         (!hx && request == 0x81 && value == 0x0080))) {
        usb.read_request = request;
        usb.read_value = value;
        data[0] = status_byte();
        length = 1;
        return true;
    }
    return false;
}

void complete(libusb_transfer* transfer) {
    ScriptedUsb& usb = scripted_usb;
    // Numbered from 0 in order of completion, not of submission, so fail_async_at = 2 strikes the
    // third transfer completed.
    const long request = usb.async_requests++;
    unsigned char* setup = transfer->buffer;
    int length = 0;
    // Tested before the scripted failure, so an absent adapter never carries out the request, even
    // with fail_keeps_effect.
    if (gone(request) || request == usb.no_device_at_async) {
        transfer->status = LIBUSB_TRANSFER_NO_DEVICE;
        usb.failed = true;
    } else if (request == usb.fail_async_at) {
        // The lines may move and a pulse be counted although the caller is told of a failure. The
        // data follows the setup bytes in the same buffer; length goes back to 0 below, so none is
        // reported.
        if (usb.fail_keeps_effect) carry_out(setup, setup + LIBUSB_CONTROL_SETUP_SIZE, length);
        transfer->status = static_cast<libusb_transfer_status>(usb.fail_status);
        usb.failed = true;
        length = 0;
    } else {
        transfer->status = carry_out(setup, setup + LIBUSB_CONTROL_SETUP_SIZE, length)
                               ? LIBUSB_TRANSFER_COMPLETED
                               : LIBUSB_TRANSFER_STALL;
        if (transfer->status != LIBUSB_TRANSFER_COMPLETED) usb.failed = true;
    }
    transfer->actual_length = length;
    if (request == usb.signal_at_async && usb.signal != 0) raise_signal();
    // Comes last, since a libusb callback may free or resubmit the transfer. A scripted signal has
    // been raised by then, so the callback already sees its effect.
    transfer->callback(transfer);
}

}  // namespace

void script_adapter(ScriptedChip chip, const std::vector<int>& bits) {
    // Must come before the reset below, which forgets the descriptor's number and would leave it
    // open.
    if (scripted_usb.reopened_fd >= 0) close(scripted_usb.reopened_fd);
    scripted_usb = ScriptedUsb{};
    scripted_usb.chip = chip;
    scripted_usb.bits = bits;
    scripted_usb.input = chip == ScriptedChip::CH340 ? ScriptedInput::CTS : ScriptedInput::DSR;
    libusb_device_descriptor& descriptor = scripted_usb.descriptor;
    descriptor.bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor.bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor.bMaxPacketSize0 = 64;
    if (chip == ScriptedChip::CH340) {
        descriptor.bcdUSB = 0x0110;
        descriptor.idVendor = 0x1a86;
        descriptor.idProduct = 0x7523;
        descriptor.bcdDevice = 0x0254;
    } else if (chip == ScriptedChip::PL2303_HX) {
        descriptor.bcdUSB = 0x0110;
        descriptor.idVendor = 0x067b;
        descriptor.idProduct = 0x2303;
        descriptor.bcdDevice = 0x0400;
    } else {
        descriptor.bcdUSB = 0x0200;
        descriptor.idVendor = 0x067b;
        descriptor.idProduct = 0x23a3;
        descriptor.bcdDevice = 0x0300;
        scripted_usb.answers_probe = false;
    }
}

extern "C" {

int libusb_init(libusb_context** context) {
    *context = reinterpret_cast<libusb_context*>(&context_token);
    return 0;
}

void libusb_exit(libusb_context*) {}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    *list = device_list;
    return 1;
}

void libusb_free_device_list(libusb_device**, int) {}

uint8_t libusb_get_bus_number(libusb_device*) { return 1; }

uint8_t libusb_get_device_address(libusb_device*) { return 2; }

int libusb_open(libusb_device*, libusb_device_handle** handle) {
    // A refused open is not counted, so opens and closes can be compared.
    if (scripted_usb.open_fails) return LIBUSB_ERROR_ACCESS;
    ++scripted_usb.opens;
    *handle = HANDLE;
    return 0;
}

void libusb_close(libusb_device_handle*) { ++scripted_usb.closes; }

libusb_device* libusb_get_device(libusb_device_handle*) { return DEVICE; }

int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* descriptor) {
    *descriptor = scripted_usb.descriptor;
    return 0;
}

// The driver lets its tty go: a hang-up, which drops DTR where HUPCL is on.
int libusb_detach_kernel_driver(libusb_device_handle*, int) {
    ScriptedUsb& usb = scripted_usb;
    // A refused detach changes nothing: no count, no hang-up, DTR as it was.
    if (usb.detach_result != 0) return usb.detach_result;
    ++usb.detaches;
    termios settings{};
    if (usb.tty_fd >= 0 && tcgetattr(usb.tty_fd, &settings) == 0 &&
        (settings.c_cflag & HUPCL) != 0) {
        usb.hang_up_at_detach = true;
        usb.dtr = false;
    }
    return 0;
}

int libusb_attach_kernel_driver(libusb_device_handle*, int) {
    // Asked before the claim, so an adapter off the bus answers "no device" even while claimed.
    // Otherwise the interface has to be released before an attach succeeds.
    if (gone(scripted_usb.async_requests)) return LIBUSB_ERROR_NO_DEVICE;
    if (scripted_usb.claimed) return LIBUSB_ERROR_BUSY;  // as libusb answers
    ++scripted_usb.attaches;
    return 0;
}

int libusb_claim_interface(libusb_device_handle*, int) {
    if (scripted_usb.claim_result == 0) {
        ++scripted_usb.claims;
        scripted_usb.claimed = true;
    }
    return scripted_usb.claim_result;
}

int libusb_release_interface(libusb_device_handle*, int) {
    // The claim ends and is counted even when the answer is an error.
    ++scripted_usb.releases;
    scripted_usb.claimed = false;
    const bool off_the_bus = scripted_usb.gone_at_async >= 0 &&
                             scripted_usb.async_requests >= scripted_usb.gone_at_async;
    return off_the_bus && scripted_usb.release_says_gone ? LIBUSB_ERROR_NO_DEVICE : 0;
}

int libusb_control_transfer(libusb_device_handle*, uint8_t type, uint8_t request, uint16_t value,
                            uint16_t index, unsigned char* data, uint16_t length, unsigned) {
    ScriptedUsb& usb = scripted_usb;
    // Counted apart from the queued transfers, so signal_at_sync and signal_at_async number two
    // separate series.
    const long number = usb.sync_requests++;
    if (number == usb.signal_at_sync && usb.signal != 0) raise_signal();
    if (gone(usb.async_requests)) return LIBUSB_ERROR_NO_DEVICE;
    const bool lines = request == 0xA4 || request == 0x22;
    // The 0x8080 probe is exempt from refuse_read; answers_probe alone decides it, in carry_out.
    if ((lines && usb.refuse_lines) || (!lines && value != 0x8080 && usb.refuse_read)) {
        return LIBUSB_ERROR_PIPE;
    }
    // Packed as a transfer's buffer holds it, so that both kinds of request go through the same
    // carry_out.
    unsigned char setup[LIBUSB_CONTROL_SETUP_SIZE] = {type,
                                                      request,
                                                      static_cast<unsigned char>(value),
                                                      static_cast<unsigned char>(value >> 8),
                                                      static_cast<unsigned char>(index),
                                                      static_cast<unsigned char>(index >> 8),
                                                      static_cast<unsigned char>(length),
                                                      static_cast<unsigned char>(length >> 8)};
    unsigned char answer[8] = {};
    int got = 0;
    if (!carry_out(setup, answer, got)) return LIBUSB_ERROR_PIPE;
    if (data != nullptr && got > 0) std::memcpy(data, answer, got < length ? got : length);
    return got;
}

libusb_transfer* libusb_alloc_transfer(int) {
    // Zeroed, so fields the caller leaves unset read as null or 0. The argument, a count of
    // isochronous packets, is ignored, as only control transfers are run.
    return static_cast<libusb_transfer*>(calloc(1, sizeof(libusb_transfer)));
}

void libusb_free_transfer(libusb_transfer* transfer) { free(transfer); }

int libusb_submit_transfer(libusb_transfer* transfer) {
    // Looks at completed requests, not queued ones: with gone_at_async = 5 and 4 completed, a
    // submit is still accepted, and the transfer may then end as "no device".
    if (gone(scripted_usb.async_requests)) return LIBUSB_ERROR_NO_DEVICE;
    scripted_usb.queue.push_back(transfer);
    return 0;
}

// Nothing leaves the queue by cancelling, so a caller has to go on waiting for events until its
// transfers complete.
int libusb_cancel_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_FOUND; }

// The chip runs its control endpoint's requests in order: an event wait completes a pulse's
// worth of those out, so that some are still out when the way ends.
int libusb_handle_events_timeout_completed(libusb_context*, timeval*, int*) {
    ScriptedUsb& usb = scripted_usb;
    // Cleared before raising, so it happens once. Placed ahead of the silence test, so with
    // silent_after_signal this very wait completes nothing.
    if (usb.failed && usb.signal_in_drain && usb.signal != 0) {
        usb.signal_in_drain = false;
        raise_signal();
    }
    if (silent()) {
        // The wait lasts its whole time, as libusb's does when nothing completes.
        const timespec wait{0, EVENT_WAIT_NS};
        nanosleep(&wait, nullptr);
        return 0;
    }
    for (int count = 3; count > 0 && !usb.queue.empty(); --count) {
        libusb_transfer* transfer = usb.queue.front();
        // Taken off before completing, because the callback may submit again. A new transfer joins
        // the back and can still complete in this wait, within the three: seven queued with none
        // added go as 3, 3 and 1.
        usb.queue.pop_front();
        complete(transfer);
    }
    return 0;
}

}  // extern "C"

bool tty_node_note(TtyNode& node, int, const char* path, const char* name) {
    node = TtyNode{};
    snprintf(node.path, sizeof node.path, "%s", path);
    snprintf(node.name, sizeof node.name, "%s", name);
    return true;
}

namespace {

// The tty is looked for: a signal may come at the first look, which then finds it not yet back.
bool tty_looked_for() {
    ScriptedUsb& usb = scripted_usb;
    // The count is shared by tty_node_back and tty_node_reopen, so the first look is whichever is
    // called first.
    if (usb.tty_looks++ == 0 && usb.signal_in_tty_return && usb.signal != 0) {
        raise_signal();
        return false;
    }
    return usb.tty_comes_back && !silent();
}

}  // namespace

bool tty_node_back(const TtyNode&) { return tty_looked_for(); }

int tty_node_reopen(const TtyNode&) {
    if (!tty_looked_for()) return -1;
    // Opened once and kept: later calls return the same number until script_adapter closes it.
    if (scripted_usb.reopened_fd < 0) {
        // Above the fds in use, so that it is never the old tty's number again.
        const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        scripted_usb.reopened_fd = fcntl(fd, F_DUPFD_CLOEXEC, 200);
        close(fd);
    }
    return scripted_usb.reopened_fd;
}

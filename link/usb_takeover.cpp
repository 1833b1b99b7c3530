#include "link/usb_takeover.h"

#include <errno.h>
#include <libusb.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "common/run_end.h"

namespace {

constexpr int RETURN_POLL_MS = 10;
// The kernel frees the old tty's number in work it queues at the last close, on this CPU; a pause
// lets that work run before the driver is attached again and takes a number.
constexpr int RELEASE_PAUSE_MS = 20;
// The drain's bound: the requests out end by then (they time out at a second), and what a way
// reads on for has stalled.
constexpr int DRAIN_MS = 3000;
constexpr int CANCEL_WAIT_MS = 1000;

// Once a signal is recorded, each wait left is cut to this: the adapter still goes back to UART
// mode and to its driver, and the program ends soon after the signal.
constexpr int SIGNALLED_WAIT_MS = 250;

// The bound of a wait begun at `start` and meant to last `ms`: shorter once a signal is recorded.
bool waited_out(long long start, int ms) {
    const int bound = run_end_signal() != 0 && ms > SIGNALLED_WAIT_MS ? SIGNALLED_WAIT_MS : ms;
    return usb_now_ms() >= start + bound;
}

UsbTakeover* registered = nullptr;
const UsbWay* registered_way = nullptr;

// HUPCL as it was, on a tty that is still open.
void set_hang_up(int tty_fd, bool hang_up) {
    termios settings{};
    if (tcgetattr(tty_fd, &settings) != 0) return;
    if (hang_up)
        settings.c_cflag |= HUPCL;
    else
        settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(tty_fd, TCSANOW, &settings);
}

void close_device(UsbTakeover& takeover) {
    if (takeover.handle != nullptr) libusb_close(takeover.handle);
    if (takeover.context != nullptr) libusb_exit(takeover.context);
    takeover.handle = nullptr;
    takeover.context = nullptr;
}

// Opens the USB device at the place's bus and address; sends it nothing.
bool open_device(UsbTakeover& takeover, const UsbSerialPlace& place) {
    if (libusb_init(&takeover.context) != 0) {
        takeover.context = nullptr;
        return false;
    }
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(takeover.context, &devices);
    for (ssize_t i = 0; i < count && takeover.handle == nullptr; ++i) {
        if (libusb_get_bus_number(devices[i]) == place.bus &&
            libusb_get_device_address(devices[i]) == place.address &&
            libusb_open(devices[i], &takeover.handle) != 0) {
            takeover.handle = nullptr;
        }
    }
    if (count >= 0) libusb_free_device_list(devices, 1);
    if (takeover.handle == nullptr) close_device(takeover);
    return takeover.handle != nullptr;
}

WayEnd finish(UsbTakeover& takeover, const UsbWay& way, bool reopen);

// Should the flow not give the adapter back itself, the run's end does.
void give_back_at_the_end(void*) {
    if (registered != nullptr) finish(*registered, *registered_way, false);
}

// Turns HUPCL off so that the driver's hang-up at the detach keeps DTR asserted (the device may
// draw its power there), detaches the driver and claims the interface; from the detach on, the
// give-back is registered with the run's end. False when it could not: with `detached` false
// nothing has changed.
bool claim(UsbTakeover& takeover, const UsbWay& way) {
    termios settings{};
    takeover.hang_up_on_close =
        tcgetattr(takeover.tty_fd, &settings) != 0 || (settings.c_cflag & HUPCL) != 0;
    set_hang_up(takeover.tty_fd, false);
    // LIBUSB_ERROR_NOT_FOUND: no driver on the interface although the tty is open: not ours.
    takeover.detached =
        libusb_detach_kernel_driver(takeover.handle, takeover.interface_number) == 0;
    if (!takeover.detached) {
        set_hang_up(takeover.tty_fd, takeover.hang_up_on_close);
        return false;
    }
    registered = &takeover;
    registered_way = &way;
    run_end_register(give_back_at_the_end, nullptr);
    takeover.claimed = libusb_claim_interface(takeover.handle, takeover.interface_number) == 0;
    return takeover.claimed;
}

// Closes the tty (so that the driver's new one takes its old name), releases the interface,
// attaches the driver again and closes the USB device; then waits, at most TTY_RETURN_MS, until
// the tty is there again: opened again when `reopen`.
WayEnd give_back(UsbTakeover& takeover, bool reopen) {
    // The old tty must be gone before the driver makes a new one, or it takes another number:
    // the pause lasts whatever signals come.
    if (takeover.tty_fd >= 0) {
        run_end_rts_tty(-1);
        close(takeover.tty_fd);
        usb_hold_ms(RELEASE_PAUSE_MS);
    }
    takeover.tty_fd = -1;
    // A "no device" status may also come from a hub's hiccup or a port reset with the adapter
    // still there: the driver is attached again whatever the transfers said, and only the
    // attach's own answer tells that the adapter is gone.
    if (takeover.claimed) libusb_release_interface(takeover.handle, takeover.interface_number);
    const bool was_detached = takeover.detached;
    const bool gone =
        was_detached && libusb_attach_kernel_driver(takeover.handle, takeover.interface_number) ==
                            LIBUSB_ERROR_NO_DEVICE;
    takeover.claimed = false;
    takeover.detached = false;
    close_device(takeover);
    if (registered == &takeover) {
        run_end_unregister(give_back_at_the_end, nullptr);
        registered = nullptr;
    }
    // An adapter off the bus brings no tty back.
    if (!was_detached || gone) return WayEnd{false, -1};
    for (const long long start = usb_now_ms();; usb_pause_ms(RETURN_POLL_MS)) {
        if (reopen) {
            const int fd = tty_node_reopen(takeover.tty);
            if (fd >= 0) return WayEnd{true, fd};
        } else if (tty_node_back(takeover.tty)) {
            return WayEnd{true, -1};
        }
        if (waited_out(start, TTY_RETURN_MS)) return WayEnd{false, -1};
    }
}

// The requests out are let run (each ends, or times out) and what is still out called off, so
// that the lines end as the way leaves them; then the adapter is given back.
WayEnd finish(UsbTakeover& takeover, const UsbWay& way, bool reopen) {
    if (takeover.handle != nullptr) {
        const long long drain_start = usb_now_ms();
        while (!takeover.gone && !waited_out(drain_start, DRAIN_MS) && way.draining(way.state)) {
            if (!usb_pump(takeover)) break;
        }
        if (way.call_off != nullptr) way.call_off(way.state);
        for (const long long start = usb_now_ms();
             way.busy(way.state) && !waited_out(start, CANCEL_WAIT_MS);) {
            if (!usb_pump(takeover)) break;
        }
        // Tried even after a "no device": an adapter that is gone refuses it at once.
        way.leave_lines(way.state, reopen || !takeover.hang_up_on_close);
    }
    way.release(way.state);
    return give_back(takeover, reopen);
}

}  // namespace

Offer usb_take(UsbTakeover& takeover, const UsbWay& way, TtyOffer& offer, WayEnd& end) {
    takeover = UsbTakeover{};
    takeover.tty_fd = -1;
    end = WayEnd{true, offer.tty_fd};
    if (usb_ways_turned_off()) {
        offer.fall_back = PortFallBack::TURNED_OFF;
        return Offer::DECLINED;
    }
    if (!tty_node_note(takeover.tty, offer.tty_fd, offer.tty_path, offer.place.tty_name)) {
        return Offer::DECLINED;
    }
    takeover.interface_number = offer.place.interface_number;
    if (!open_device(takeover, offer.place)) {
        offer.fall_back = PortFallBack::NO_USB_ACCESS;
        return Offer::DECLINED;
    }
    takeover.tty_fd = offer.tty_fd;
    if (!way.prepare(way.state) || !claim(takeover, way)) {
        way.release(way.state);
        if (!takeover.detached) {
            takeover.tty_fd = -1;
            close_device(takeover);
            return Offer::DECLINED;
        }
        end = give_back(takeover, true);
        return Offer::HANDED_BACK;
    }
    if (!way.set_up(way.state)) {
        offer.fall_back = PortFallBack::REFUSED;
        end = finish(takeover, way, true);
        return Offer::HANDED_BACK;
    }
    // A signal during the set-up: given back, with no tty to go on with; the run ends.
    if (run_end_signal() != 0) {
        end = finish(takeover, way, false);
        return Offer::HANDED_BACK;
    }
    return Offer::TAKEN;
}

int usb_read_bit(UsbTakeover& takeover, const UsbWay& way, WayEnd& end) {
    for (;;) {
        const int bit = way.next_bit(way.state);
        if (bit >= 0) return bit;
        if (run_end_signal() != 0) {
            end = finish(takeover, way, false);  // the run ends: no tty to go on with
            return PORT_LOST;
        }
        if (takeover.failed) {
            // Only the driver's attach tells an adapter that is gone from a "no device" that a
            // hub's hiccup gave: the tty is opened again unless it was.
            end = finish(takeover, way, true);
            return end.tty_fd >= 0 ? PORT_RESTART : PORT_LOST;
        }
        way.keep_going(way.state);
        if (!usb_pump(takeover)) takeover.failed = true;
    }
}

bool usb_close(UsbTakeover& takeover, const UsbWay& way) {
    return finish(takeover, way, false).tty_back;
}

void usb_note_failure(UsbTakeover& takeover, int transfer_status) {
    takeover.failed = true;
    if (transfer_status == LIBUSB_TRANSFER_NO_DEVICE) takeover.gone = true;
}

bool usb_pump(UsbTakeover& takeover) {
    timeval wait{0, EVENT_WAIT_US};
    const int result = libusb_handle_events_timeout_completed(takeover.context, &wait, nullptr);
    // A signal cuts a wait short; it is seen to by the caller.
    return result == 0 || result == LIBUSB_ERROR_INTERRUPTED;
}

namespace {

void pause_ms(int ms, bool through_signals) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += (ms % 1000) * 1000000L;
    until.tv_sec += ms / 1000 + until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR &&
           (through_signals || run_end_signal() == 0)) {
    }
}

}  // namespace

void usb_pause_ms(int ms) { pause_ms(ms, false); }

void usb_hold_ms(int ms) { pause_ms(ms, true); }

long long usb_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

#include "link/usb_takeover.h"

#include <errno.h>
#include <libusb.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int RETURN_POLL_MS = 10;
// The kernel frees the old tty's number in work it queues at the last close, on this CPU; a pause
// lets that work run before the driver is attached again and takes a number.
constexpr int RELEASE_PAUSE_MS = 20;
// The drain's bound: the requests out end by then (they time out at a second), and what a way
// reads on for has stalled.
constexpr int DRAIN_MS = 3000;
constexpr int CANCEL_WAIT_MS = 1000;

// Held while the adapter is not its driver's, so that the driver is always attached again. With
// SA_RESTART, so that a signal does not cut a call of the give-back short.
const int HELD_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int HELD_COUNT = sizeof HELD_SIGNALS / sizeof HELD_SIGNALS[0];

// The signal handler's: one take-over at a time.
struct HeldSignals {
    struct sigaction previous[HELD_COUNT];
    bool holding;
};
HeldSignals held;
volatile sig_atomic_t caught_signal = 0;

void on_signal(int signal_number) { caught_signal = signal_number; }

// Signals that were ignored stay ignored.
void hold_signals() {
    caught_signal = 0;
    for (int i = 0; i < HELD_COUNT; ++i) {
        sigaction(HELD_SIGNALS[i], nullptr, &held.previous[i]);
        if (held.previous[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(HELD_SIGNALS[i], &action, nullptr);
    }
    held.holding = true;
}

// The signals' own actions again; a signal that came meanwhile is raised now, and so ends the
// program as it would have.
void release_signals() {
    if (!held.holding) return;
    held.holding = false;
    for (int i = 0; i < HELD_COUNT; ++i) sigaction(HELD_SIGNALS[i], &held.previous[i], nullptr);
    const int signal_number = caught_signal;
    caught_signal = 0;
    if (signal_number != 0) raise(signal_number);
}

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

// Turns HUPCL off so that the driver's hang-up at the detach keeps DTR asserted (the device may
// draw its power there), detaches the driver and claims the interface, with the signals held.
// False when it could not: with `detached` false nothing has changed and the signals are released.
bool claim(UsbTakeover& takeover) {
    hold_signals();
    termios settings{};
    takeover.hang_up_on_close =
        tcgetattr(takeover.tty_fd, &settings) != 0 || (settings.c_cflag & HUPCL) != 0;
    set_hang_up(takeover.tty_fd, false);
    // LIBUSB_ERROR_NOT_FOUND: no driver on the interface although the tty is open: not ours.
    takeover.detached =
        libusb_detach_kernel_driver(takeover.handle, takeover.interface_number) == 0;
    if (!takeover.detached) {
        set_hang_up(takeover.tty_fd, takeover.hang_up_on_close);
        release_signals();
        return false;
    }
    takeover.claimed = libusb_claim_interface(takeover.handle, takeover.interface_number) == 0;
    return takeover.claimed;
}

// Closes the tty (so that the driver's new one takes its old name), releases the interface,
// attaches the driver again and closes the USB device; then waits, at most TTY_RETURN_MS, until
// the tty is there again: opened again when `reopen`.
WayEnd give_back(UsbTakeover& takeover, bool reopen) {
    // The old tty must be gone before the driver makes a new one, or it takes another number.
    if (takeover.tty_fd >= 0) {
        close(takeover.tty_fd);
        usb_pause_ms(RELEASE_PAUSE_MS);
    }
    takeover.tty_fd = -1;
    bool gone = takeover.gone;
    if (takeover.claimed) {
        gone = libusb_release_interface(takeover.handle, takeover.interface_number) ==
                   LIBUSB_ERROR_NO_DEVICE ||
               gone;
    }
    if (takeover.detached && !gone) {
        libusb_attach_kernel_driver(takeover.handle, takeover.interface_number);
    }
    const bool was_detached = takeover.detached;
    takeover.claimed = false;
    takeover.detached = false;
    close_device(takeover);
    // An adapter off the bus brings no tty back.
    if (!was_detached || gone) return WayEnd{false, -1};
    for (const long long end = usb_now_ms() + TTY_RETURN_MS;; usb_pause_ms(RETURN_POLL_MS)) {
        if (reopen) {
            const int fd = tty_node_reopen(takeover.tty);
            if (fd >= 0) return WayEnd{true, fd};
        } else if (tty_node_back(takeover.tty)) {
            return WayEnd{true, -1};
        }
        if (usb_now_ms() >= end) return WayEnd{false, -1};
    }
}

// The requests out are let run (each ends, or times out) and what is still out called off, so
// that the lines end as the way leaves them; then the adapter is given back and the signals
// released.
WayEnd finish(UsbTakeover& takeover, const UsbWay& way, bool reopen) {
    if (takeover.handle != nullptr) {
        const long long drain_end = usb_now_ms() + DRAIN_MS;
        while (!takeover.gone && usb_now_ms() < drain_end && way.draining(way.state)) {
            if (!usb_pump(takeover)) break;
        }
        if (way.call_off != nullptr) way.call_off(way.state);
        for (const long long end = usb_now_ms() + CANCEL_WAIT_MS;
             way.busy(way.state) && usb_now_ms() < end;) {
            if (!usb_pump(takeover)) break;
        }
        if (!takeover.gone) way.leave_lines(way.state, reopen || !takeover.hang_up_on_close);
    }
    way.release(way.state);
    const WayEnd end = give_back(takeover, reopen);
    release_signals();
    return end;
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
    if (!way.prepare(way.state) || !claim(takeover)) {
        way.release(way.state);
        if (!takeover.detached) {
            takeover.tty_fd = -1;
            close_device(takeover);
            return Offer::DECLINED;
        }
        end = give_back(takeover, true);
        release_signals();
        return Offer::HANDED_BACK;
    }
    if (!way.set_up(way.state)) {
        offer.fall_back = PortFallBack::REFUSED;
        end = finish(takeover, way, !takeover.gone);
        return Offer::HANDED_BACK;
    }
    // A signal during the set-up: given back, and the signal's own action is taken.
    if (caught_signal != 0) {
        end = finish(takeover, way, false);
        return Offer::HANDED_BACK;
    }
    return Offer::TAKEN;
}

int usb_read_bit(UsbTakeover& takeover, const UsbWay& way, WayEnd& end) {
    for (;;) {
        const int bit = way.next_bit(way.state);
        if (bit >= 0) return bit;
        if (caught_signal != 0) {
            end = finish(takeover, way, false);  // the signal's own action ends the program
            return PORT_LOST;                    // it had a handler of its own: the port is gone
        }
        if (takeover.failed) {
            end = finish(takeover, way, !takeover.gone);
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

void usb_pause_ms(int ms) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += (ms % 1000) * 1000000L;
    until.tv_sec += ms / 1000 + until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

long long usb_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

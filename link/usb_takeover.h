#pragma once

// Linux only: a USB serial adapter's interface taken from its kernel driver, so that its lines are
// driven through libusb, and given back, so that the driver makes the same tty again. This is the
// take-over's whole lifecycle, for every USB way: open the USB node, the way's own preparations,
// the claim, with the give-back registered with the run's end from the detach on, the way's
// set-up, its pulses between event waits, the drain, the give-back with its pause. A signal
// recorded by the run's end ends the way at its next look: every wait breaks off within a
// fraction of a second, and the chip still goes back to UART mode and to its driver. Nothing here
// knows the chip: a UsbWay says what its chip needs at each step.

#include "link/tty_return.h"
#include "link/usb_sysfs.h"
#include "link/usb_ways_setting.h"
#include "link/way.h"

struct libusb_context;
struct libusb_device_handle;

// How long a give-back waits for the tty to be there again.
constexpr int TTY_RETURN_MS = 2000;
// How long an event wait may hold off the look at a recorded signal.
constexpr int EVENT_WAIT_US = 100000;

struct UsbTakeover {
    libusb_context* context;
    libusb_device_handle* handle;
    int interface_number;
    bool detached;          // the kernel driver is off the interface: a give-back is due
    bool claimed;           // the interface is ours
    bool hang_up_on_close;  // the tty's HUPCL: closing it would have dropped DTR and RTS
    int tty_fd;             // the open tty, closed by the give-back
    TtyNode tty;
    bool failed;  // a transfer failed, or what came back was wrong: the way is over
    bool gone;    // a transfer said "no device": off the bus, or a hub's hiccup
};

// A way's own part, over its own state. Every hook is called with `state`.
struct UsbWay {
    void* state;
    // After the USB node is open and before anything changes: what the way must know of the
    // device, and everything that can fail for want of memory. False: the way is not had.
    bool (*prepare)(void* state);
    // Frees what prepare got; a transfer still out is left to libusb.
    void (*release)(void* state);
    // After the claim: the chip made ready and the first pulses sent. False when it refused.
    bool (*set_up)(void* state);
    int (*next_bit)(void* state);     // the next bit that may go out, or -1 when none may yet
    void (*keep_going)(void* state);  // more pulses out, as far as they may go
    // One step of the drain, before the lines are left: true while it wants more events.
    bool (*draining)(void* state);
    bool (*busy)(void* state);      // transfers still out
    void (*call_off)(void* state);  // cancels what is out after the drain; null: they end alone
    // RTS deasserted, DTR asserted or not as told, and the chip as its driver expects it.
    void (*leave_lines)(void* state, bool dtr);
};

// Offers the tty to the way: the adapter is taken when its USB node can be opened, the way is
// prepared, the interface claimed and the chip set up. The offer's fall_back says why not where
// that is known; after HANDED_BACK, `end` holds the tty to go on with.
Offer usb_take(UsbTakeover& takeover, const UsbWay& way, TtyOffer& offer, WayEnd& end);

// As read_bit while the way holds the adapter. PORT_LOST and PORT_RESTART end it, with the adapter
// given back in `end` (the tty reopened after PORT_RESTART).
int usb_read_bit(UsbTakeover& takeover, const UsbWay& way, WayEnd& end);

// Ends the way: the drain, the lines left, the adapter given back and the tty closed. False when
// the tty did not come back.
bool usb_close(UsbTakeover& takeover, const UsbWay& way);

// A transfer's completion that was not as it should be (its libusb_transfer_status).
void usb_note_failure(UsbTakeover& takeover, int transfer_status);

// One wait for the transfers' events; false when the wait itself failed.
bool usb_pump(UsbTakeover& takeover);

// Waits `ms` milliseconds, through signals that come meanwhile, until one is recorded to end the
// run.
void usb_pause_ms(int ms);

// Waits `ms` milliseconds whatever signals come meanwhile.
void usb_hold_ms(int ms);

long long usb_now_ms();

#pragma once

// A scripted USB layer in place of libusb, and of the tty's return after a give-back, so that the
// take-over's lifecycle and the live-register way run here as they run on an adapter: a chip on
// the control endpoint (CH340 or PL2303 of either family) with the device's bits on a line, and
// every failure the script asks for.

#include <libusb.h>

#include <deque>
#include <vector>

enum class ScriptedChip { CH340, PL2303_HX, PL2303_HXN };

// The input the device drives; each family has its own bit for it in the status byte.
enum class ScriptedInput { CTS, DSR, RI, DCD };

struct ScriptedUsb {
    // The adapter.
    ScriptedChip chip = ScriptedChip::CH340;
    libusb_device_descriptor descriptor{};
    bool answers_probe = true;  // the classic vendor read of 0x8080 (HXN: refused)
    std::vector<int> bits;      // the device's bit at each pulse, held while RTS is asserted
    ScriptedInput input = ScriptedInput::DSR;  // where the bits show (CH340: CTS at first)
    bool idles_while_low = false;

    // What goes wrong.
    bool open_fails = false;
    int detach_result = 0;  // libusb_detach_kernel_driver's answer
    int claim_result = 0;
    bool refuse_lines = false;  // the set-up's lines request is refused
    bool refuse_read = false;   // the set-up's live read is refused
    long fail_async_at = -1;    // the pulses' requests, from 0: this one fails
    int fail_status = LIBUSB_TRANSFER_STALL;
    bool fail_keeps_effect = false;     // the failed request was still carried out
    long gone_at_async = -1;            // from this request on, the adapter is off the bus
    bool release_says_gone = true;      // when gone, libusb_release_interface says so
    long no_device_at_async = -1;       // this request alone says "no device": a hub's hiccup
    long signal_at_sync = -1;           // raises `signal` during this set-up request
    bool signal_in_drain = false;       // raises `signal` in the first event wait after a failure
    long signal_at_async = -1;          // raises `signal` when this request completes
    bool signal_in_tty_return = false;  // raises `signal` at the first look for the tty
    int signal = 0;
    bool silent_after_signal = false;  // from the signal on: no request completes, no tty comes
    bool tty_comes_back = true;
    int tty_fd = -1;  // the tty being offered, whose HUPCL the detach's hang-up obeys

    // What happened.
    int opens = 0, closes = 0, detaches = 0, attaches = 0, claims = 0, releases = 0;
    bool claimed = false;            // an attach is refused while the interface is claimed
    bool hang_up_at_detach = false;  // HUPCL was on at the detach: the driver's hang-up drops DTR
    long long signalled_at_ms = -1;  // when the script raised its signal (CLOCK_MONOTONIC)
    long sync_requests = 0, async_requests = 0;
    long pulses = 0;
    bool rts = false, dtr = true;
    int read_request = -1, read_value = -1;  // the last status read, as asked
    bool failed = false;                     // a pulse's request has failed
    int reopened_fd = -1;
    int tty_looks = 0;  // looks for the tty's return after a give-back
    std::deque<libusb_transfer*> queue;
};

// The one adapter there is; each test sets it up afresh.
extern ScriptedUsb scripted_usb;

// A fresh adapter with the chip's own descriptor.
void script_adapter(ScriptedChip chip, const std::vector<int>& bits);

#pragma once

// The usb-host side of usbredir for an emulated USB device: QEMU's usb-redir device connects to
// a Unix socket and speaks USB to it. The host takes the connection, announces the device with
// its speed, interfaces and endpoints (read from the chip's descriptors), answers the standard
// requests, and hands everything else to the chip through the functions below. Every transfer's
// completion can be held back by a round trip; cancels and unplugs are the host's.

#include <cstdint>
#include <cstdio>

// usbredir's speeds, as in usbredirproto.h.
constexpr int USB_SPEED_LOW = 0;
constexpr int USB_SPEED_FULL = 1;
constexpr int USB_SPEED_HIGH = 2;

// What a chip file implements. Endpoints are addresses as in the descriptors (0x81: IN 1).
// Functions that a chip has no use for may be null.
struct UsbChip {
    const char* name;  // in log lines: "emulated FT232R: ..."
    int speed;
    const std::uint8_t* device_descriptor;  // 18 bytes
    const std::uint8_t* config_descriptor;  // wTotalLength bytes, interfaces and endpoints
    const char* const* strings;             // string descriptor i is strings[i]; [0] unused
    int string_count;

    // A vendor or class request on endpoint 0, with the data of an OUT request. Returns the
    // number of bytes answered into `reply` (IN, up to `length`), 0 for OUT, or -1 to stall.
    int (*control)(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                   std::uint16_t index, std::uint16_t length, const std::uint8_t* data,
                   int data_length, std::uint8_t* reply);
    // Bytes of a bulk-OUT transfer offered to the chip: how many it took now. The rest is
    // offered again later; the transfer completes when all are taken.
    int (*bulk_out)(std::uint8_t endpoint, const std::uint8_t* data, int count);
    // Bulk IN. A transfer takes a full packet whenever `bulk_in_full` says one is waiting, and a
    // short one once `bulk_in_short_after_ns` (-1: never) has passed since the endpoint's last
    // packet (or since the host came to an empty endpoint). It completes when it is full or at a
    // short packet; a packet longer than the room left ends it with babble, as on the bus.
    // `bulk_in_packet` gives one packet of at most the endpoint's packet size.
    bool (*bulk_in_full)(std::uint8_t endpoint);
    long long (*bulk_in_short_after_ns)(std::uint8_t endpoint);
    int (*bulk_in_packet)(std::uint8_t endpoint, std::uint8_t* packet, int max_packet);
    // Interrupt IN, asked once each bInterval while the guest receives on the endpoint: the
    // length of a report put into `report` (at most the endpoint's packet size), 0 for none.
    int (*interrupt_in)(std::uint8_t endpoint, std::uint8_t* report, int max_packet);
    // True when a report is to go out at once rather than at the endpoint's next poll, and the
    // answer to the control request that made it due a few polls after it.
    bool (*report_now)();
    // Each transfer the host is asked for, before it is handled: 0 control, 1 bulk OUT, 2 bulk IN.
    void (*transfer_requested)(int kind);
    // A bus reset.
    void (*reset)();
    // True once the chip has left the bus: the host unplugs it.
    bool (*unplugged)();
    // A request neither the host nor the chip knows, for the chip's report.
    void (*note_unknown)(const char* what, int request, int value, int index);
    // The chip's own lines of the report ("name value ..."), after the host's counts.
    void (*write_report)(std::FILE* file);
};

struct UsbHostSettings {
    const char* socket = nullptr;  // the Unix socket to listen on
    const char* report = nullptr;  // where the report goes at the end, if anywhere
    long long delay_ns = 0;        // each transfer completes this long after its request
};

// Serves one connection until QEMU goes away or a signal ends it, then writes the report.
// Returns the program's exit status.
int usbredir_host_run(const UsbChip& chip, const UsbHostSettings& settings);

// The value after `name` on the command line, or `fallback`.
const char* usb_option(int argc, char** argv, const char* name, const char* fallback);

/*
 * Gives the emulated chips their descriptors and the bulk callbacks of a chip without data. A chip
 * passes constant descriptors and buffers of its own; each is copied, adjusted there for high
 * speed, and the buffer itself is returned, so it must live as long as the descriptor is used.
 */
#include <cstring>

#include "emulator/usb_serial/modem_device.h"
#include "emulator/usb_serial/usb_serial_chips.h"

namespace {

constexpr int HIGH_SPEED_BULK_PACKET = 512;
constexpr int HIGH_SPEED_EP0_PACKET = 64;
constexpr int DEVICE_DESCRIPTOR_BYTES = 18;

int take_all(std::uint8_t, const std::uint8_t*, int count) { return count; }
bool nothing_waiting(std::uint8_t) { return false; }
long long never_short(std::uint8_t) { return -1; }
int no_packet(std::uint8_t, std::uint8_t*, int) { return 0; }
bool unplugged() { return modem_unplugged(); }

}  // namespace

const std::uint8_t* usb_serial_config(const std::uint8_t* config, std::uint8_t* copy,
                                      bool high_speed) {
    // The total length is stored low byte first: 39, 0 gives 39 bytes, and `copy` must have room
    // for them.
    const int total = config[2] | (config[3] << 8);
    std::memcpy(copy, config, static_cast<std::size_t>(total));
    if (!high_speed) return copy;
    // Each descriptor starts with its own length, which leads to the next; a length of zero would
    // never advance, so it ends the walk.
    for (int at = 0; at + 1 < total && copy[at] > 0; at += copy[at]) {
        std::uint8_t* d = copy + at;
        if (d[1] == 5 && (d[3] & 3) == 2) {  // a bulk endpoint
            d[4] = HIGH_SPEED_BULK_PACKET & 0xFF;
            d[5] = HIGH_SPEED_BULK_PACKET >> 8;
        }
    }
    return copy;
}

const std::uint8_t* usb_serial_device(const std::uint8_t* device, std::uint8_t* copy,
                                      bool high_speed) {
    std::memcpy(copy, device, DEVICE_DESCRIPTOR_BYTES);
    if (high_speed) copy[7] = HIGH_SPEED_EP0_PACKET;
    return copy;
}

void usb_serial_no_data(UsbChip& chip) {
    chip.bulk_out = take_all;
    chip.bulk_in_full = nothing_waiting;
    chip.bulk_in_short_after_ns = never_short;
    chip.bulk_in_packet = no_packet;
    chip.unplugged = unplugged;
    chip.report_now = modem_report_now;
}

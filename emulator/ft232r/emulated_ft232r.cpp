// An emulated FTDI FT232R adapter with the capture device behind it, offered to QEMU as a USB
// device over usbredir: this program is the usb-host side, QEMU's usb-redir device the guest's.
//
//   emulated_ft232r --socket PATH [--stream FILE] [--tail 0|1] [--lines cts|dsr|ri|dcd|all|rotate]
//                   [--report FILE] [--unplug-at EDGE] [--mark-at EDGE --mark FILE]
//                   [--delay-us MICROSECONDS]
//
// EMULATED_USB_DEBUG set in the environment logs the usbredir parser's every message.
//
// It listens on the Unix socket PATH, takes one connection (QEMU's chardev) and serves it until
// QEMU goes away, then writes its report. --delay-us holds back every transfer's completion by
// that long after its request (a real bus's round trip); a bulk-IN transfer completes when it is
// full, or with a short packet when the chip's latency timer runs out, as on the chip.
#include <cstdio>
#include <cstdlib>

#include "emulator/ft232r/ft232r_chip.h"
#include "emulator/usb/usbredir_host.h"

namespace {

constexpr std::uint8_t EP_IN = 0x81;
constexpr std::uint8_t EP_OUT = 0x02;
constexpr int DATA_PER_PACKET = CHIP_PACKET_BYTES - CHIP_STATUS_BYTES;

const std::uint8_t DEVICE_DESCRIPTOR[] = {
    18,   1,    0x00, 0x02, 0, 0, 0, 8,  // USB 2.0, vendor-specific at the interface, EP0 of 8
    0x03, 0x04, 0x01, 0x60,              // 0403:6001
    0x00, 0x06,                          // bcdDevice 6.00: an FT232R
    1,    2,    3,    1};
const std::uint8_t CONFIG_DESCRIPTOR[] = {
    9,    2,    32,     0,  1,
    1,    0,    0xA0,   45,  // bus powered, remote wake-up, 90 mA
    9,    4,    0,      0,  2,
    0xFF, 0xFF, 0xFF,   2,  // one interface, two endpoints
    7,    5,    EP_IN,  2,  CHIP_PACKET_BYTES,
    0,    0,  // bulk IN
    7,    5,    EP_OUT, 2,  CHIP_PACKET_BYTES,
    0,    0};  // bulk OUT
const char* const STRINGS[] = {nullptr, "FTDI", "FT232R USB UART", "EMU0CAP1"};

int control(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
            std::uint16_t index, std::uint16_t length, const std::uint8_t*, int,
            std::uint8_t* reply) {
    if ((request_type & 0x60) != 0x40) {
        chip_note_unknown("class", request, value, index);
        return -1;
    }
    return chip_vendor_request(request_type, request, value, index, length, reply);
}

int bulk_out(std::uint8_t endpoint, const std::uint8_t* data, int count) {
    return endpoint == EP_OUT ? chip_take_out(data, count) : 0;
}

bool bulk_in_full(std::uint8_t) { return chip_in_waiting() >= DATA_PER_PACKET; }
long long bulk_in_short_after_ns(std::uint8_t) { return chip_latency_ms() * 1000000LL; }
int bulk_in_packet(std::uint8_t, std::uint8_t* packet, int) {
    return chip_give_in(packet, DATA_PER_PACKET);
}

void reset() { chip_vendor_request(0x40, 0x00, 0, 0, 0, nullptr); }

void write_report(std::FILE* file) { chip_write_report_lines(file); }

}  // namespace

int main(int argc, char** argv) {
    UsbHostSettings host;
    host.socket = usb_option(argc, argv, "--socket", nullptr);
    if (host.socket == nullptr) {
        std::fprintf(stderr, "usage: emulated_ft232r --socket PATH [options]\n");
        return 2;
    }
    ChipSettings settings;
    settings.stream = usb_option(argc, argv, "--stream", nullptr);
    settings.tail = std::atoi(usb_option(argc, argv, "--tail", "0")) != 0 ? 1 : 0;
    settings.lines = usb_option(argc, argv, "--lines", "cts");
    settings.unplug_at = std::atol(usb_option(argc, argv, "--unplug-at", "-1"));
    settings.mark_at = std::atol(usb_option(argc, argv, "--mark-at", "-1"));
    settings.mark = usb_option(argc, argv, "--mark", nullptr);
    host.delay_ns = std::atoll(usb_option(argc, argv, "--delay-us", "0")) * 1000LL;
    host.report = usb_option(argc, argv, "--report", nullptr);
    chip_start(settings);

    UsbChip chip{};
    chip.name = "FT232R";
    chip.speed = USB_SPEED_FULL;
    chip.device_descriptor = DEVICE_DESCRIPTOR;
    chip.config_descriptor = CONFIG_DESCRIPTOR;
    chip.strings = STRINGS;
    chip.string_count = 4;
    chip.control = control;
    chip.bulk_out = bulk_out;
    chip.bulk_in_full = bulk_in_full;
    chip.bulk_in_short_after_ns = bulk_in_short_after_ns;
    chip.bulk_in_packet = bulk_in_packet;
    chip.reset = reset;
    chip.unplugged = chip_unplugged;
    chip.note_unknown = chip_note_unknown;
    chip.write_report = write_report;
    return usbredir_host_run(chip, host);
}

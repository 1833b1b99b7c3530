// An emulated FTDI USB adapter with the capture device behind it, offered to QEMU as a USB
// device over usbredir: this program is the usb-host side, QEMU's usb-redir device the guest's.
//
//   emulated_ftdi --socket PATH [--chip ft232r|ft2232h|ft232h|ft230x|ft231x] [--port 0|1]
//                 [--full-speed 1] [--product TEXT]
//                 [--stream FILE] [--tail 0|1] [--frames K] [--lines cts|dsr|ri|dcd|all|rotate]
//                 [--bit-while-rts 1]
//                 [--report FILE] [--unplug-at EDGE] [--mark-at EDGE --mark FILE]
//                 [--delay-us MICROSECONDS] [--latch-at-entry keep|BYTE] [--reset-drops-lines 1]
//                 [--drop-at EDGE] [--repeat-at EDGE] [--stop-at EDGE]
//                 [--refuse-request CODE [--refuse-occurrence N]]
//
// EMULATED_USB_DEBUG set in the environment logs the usbredir parser's every message.
//
// It listens on the Unix socket PATH, takes one connection (QEMU's chardev) and serves it until
// QEMU goes away, then writes its report. --delay-us holds back every transfer's completion by
// that long after its request (a real bus's round trip); a bulk-IN transfer completes when it is
// full, or with a short packet when the chip's latency timer runs out, as on the chip. Numbers
// may be given in hex (0x0b).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emulator/ftdi/ftdi_chip.h"
#include "emulator/usb/usbredir_host.h"

namespace {

constexpr int MOST_CHANNELS = 2;

std::uint8_t device_descriptor[18];
std::uint8_t config_descriptor[9 + MOST_CHANNELS * (9 + 7 + 7)];
const char* strings[4];

// Channel i: bulk IN 0x81 + 2i, OUT 0x02 + 2i, in interface i.
int channel_of(std::uint8_t endpoint) { return ((endpoint & 0x0F) - 1) / 2; }

void build_descriptors() {
    const ChipModel& model = chip_this_model();
    const int packet = chip_packet_bytes();
    const bool high = packet == CHIP_HIGH_SPEED_PACKET;
    const std::uint8_t device[] = {18,
                                   1,
                                   0x00,
                                   0x02,
                                   0,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(high ? 64 : 8),  // USB 2.0, EP0
                                   0x03,
                                   0x04,
                                   static_cast<std::uint8_t>(model.product_id & 0xFF),
                                   static_cast<std::uint8_t>(model.product_id >> 8),
                                   static_cast<std::uint8_t>(model.bcd_device & 0xFF),
                                   static_cast<std::uint8_t>(model.bcd_device >> 8),
                                   1,
                                   2,
                                   3,
                                   1};
    std::memcpy(device_descriptor, device, sizeof device);
    const int total = 9 + model.channels * (9 + 7 + 7);
    const std::uint8_t config[] = {
        9, 2,    static_cast<std::uint8_t>(total), 0, static_cast<std::uint8_t>(model.channels), 1,
        0, 0xA0,  // bus powered, remote wake-up
        45};      // 90 mA
    std::memcpy(config_descriptor, config, sizeof config);
    std::uint8_t* at = config_descriptor + sizeof config;
    for (int i = 0; i < model.channels; ++i) {
        const std::uint8_t interface[] = {9,    4, static_cast<std::uint8_t>(i), 0, 2, 0xFF, 0xFF,
                                          0xFF, 2};
        const std::uint8_t in[] = {7,
                                   5,
                                   static_cast<std::uint8_t>(0x81 + 2 * i),
                                   2,
                                   static_cast<std::uint8_t>(packet & 0xFF),
                                   static_cast<std::uint8_t>(packet >> 8),
                                   0};
        const std::uint8_t out[] = {7,
                                    5,
                                    static_cast<std::uint8_t>(0x02 + 2 * i),
                                    2,
                                    static_cast<std::uint8_t>(packet & 0xFF),
                                    static_cast<std::uint8_t>(packet >> 8),
                                    0};
        std::memcpy(at, interface, sizeof interface);
        std::memcpy(at + 9, in, sizeof in);
        std::memcpy(at + 16, out, sizeof out);
        at += 23;
    }
    strings[0] = nullptr;
    strings[1] = "FTDI";
    strings[2] = chip_product();
    strings[3] = "EMU0CAP1";
}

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
    return chip_take_out(channel_of(endpoint), data, count);
}

// A packet is full with its status bytes and the rest data. A chip that has stopped sends none.
bool bulk_in_full(std::uint8_t endpoint) {
    return chip_answering() &&
           chip_in_waiting(channel_of(endpoint)) >= chip_packet_bytes() - CHIP_STATUS_BYTES;
}
long long bulk_in_short_after_ns(std::uint8_t endpoint) {
    return chip_answering() ? chip_latency_ms(channel_of(endpoint)) * 1000000LL : -1;
}
int bulk_in_packet(std::uint8_t endpoint, std::uint8_t* packet, int) {
    return chip_give_in(channel_of(endpoint), packet);
}

// Control and bulk-OUT transfers reach the chip's logic; reads waiting ahead do not.
void transfer_requested(int kind) {
    if (kind != 2) chip_count_transfer();
}

void reset() { chip_vendor_request(0x40, 0x00, 0, 0, 0, nullptr); }

long number(const char* text) { return std::strtol(text, nullptr, 0); }

}  // namespace

int main(int argc, char** argv) {
    UsbHostSettings host;
    host.socket = usb_option(argc, argv, "--socket", nullptr);
    ChipSettings settings;
    const char* kind = usb_option(argc, argv, "--chip", "ft232r");
    if (host.socket == nullptr || !chip_kind_named(kind, &settings.kind)) {
        std::fprintf(stderr, "usage: emulated_ftdi --socket PATH [--chip KIND] [options]\n");
        return 2;
    }
    settings.port = static_cast<int>(number(usb_option(argc, argv, "--port", "0")));
    settings.full_speed = number(usb_option(argc, argv, "--full-speed", "0")) != 0;
    settings.product = usb_option(argc, argv, "--product", nullptr);
    settings.stream = usb_option(argc, argv, "--stream", nullptr);
    settings.tail = number(usb_option(argc, argv, "--tail", "0")) != 0 ? 1 : 0;
    settings.frames = number(usb_option(argc, argv, "--frames", "1"));
    settings.lines = usb_option(argc, argv, "--lines", "cts");
    settings.bit_while_rts = number(usb_option(argc, argv, "--bit-while-rts", "0")) != 0;
    settings.unplug_at = number(usb_option(argc, argv, "--unplug-at", "-1"));
    settings.mark_at = number(usb_option(argc, argv, "--mark-at", "-1"));
    settings.mark = usb_option(argc, argv, "--mark", nullptr);
    const char* latch = usb_option(argc, argv, "--latch-at-entry", "keep");
    settings.latch_at_entry = std::strcmp(latch, "keep") == 0 ? -1 : number(latch) & 0xFF;
    settings.reset_drops_lines = number(usb_option(argc, argv, "--reset-drops-lines", "0")) != 0;
    settings.drop_at = number(usb_option(argc, argv, "--drop-at", "-1"));
    settings.repeat_at = number(usb_option(argc, argv, "--repeat-at", "-1"));
    settings.stop_at = number(usb_option(argc, argv, "--stop-at", "-1"));
    settings.refuse_request =
        static_cast<int>(number(usb_option(argc, argv, "--refuse-request", "-1")));
    settings.refuse_occurrence = number(usb_option(argc, argv, "--refuse-occurrence", "0"));
    host.delay_ns = std::atoll(usb_option(argc, argv, "--delay-us", "0")) * 1000LL;
    host.report = usb_option(argc, argv, "--report", nullptr);
    chip_start(settings);
    build_descriptors();

    UsbChip chip{};
    chip.name = chip_this_model().name;
    chip.speed = chip_packet_bytes() == CHIP_HIGH_SPEED_PACKET ? USB_SPEED_HIGH : USB_SPEED_FULL;
    chip.device_descriptor = device_descriptor;
    chip.config_descriptor = config_descriptor;
    chip.strings = strings;
    chip.string_count = 4;
    chip.control = control;
    chip.bulk_out = bulk_out;
    chip.bulk_in_full = bulk_in_full;
    chip.bulk_in_short_after_ns = bulk_in_short_after_ns;
    chip.bulk_in_packet = bulk_in_packet;
    chip.transfer_requested = transfer_requested;
    chip.reset = reset;
    chip.unplugged = chip_unplugged;
    chip.note_unknown = chip_note_unknown;
    chip.write_report = chip_write_report_lines;
    return usbredir_host_run(chip, host);
}

// A WCH CH340 (1a86:7523, bcdDevice 2.54, USB 1.1), as ch341 drives it: the version request,
// register reads and writes (two registers a request), the modem-control request that moves DTR
// and RTS, and a 4-byte status report on the interrupt endpoint when the lines change. The
// status register pair 0x06/0x07 read with request 0x95 gives the lines as they are (active low
// in 0x06: CTS 0x01, DSR 0x02, RI 0x04, DCD 0x08); ch341 reads it at open only.
//
// Taken as the model has it: the version byte 0x31 (ch341 then writes the LCR pair too), the
// upper bits of register 0x06 (0x90) and register 0x07 (0xEE), and the report's other bytes.
#include <cstring>

#include "emulator/usb_serial/modem_device.h"
#include "emulator/usb_serial/usb_serial_chips.h"

namespace {

constexpr std::uint8_t EP_INTERRUPT = 0x81;
constexpr int REPORT_BYTES = 4;

constexpr int READ_VERSION = 0x5F;
constexpr int READ_REGISTER = 0x95;
constexpr int WRITE_REGISTER = 0x9A;
constexpr int SERIAL_INIT = 0xA1;
constexpr int MODEM_CONTROL = 0xA4;
constexpr int VERSION = 0x31;
// The modem-control value is the complement of these.
constexpr int CONTROL_DTR = 0x20;
constexpr int CONTROL_RTS = 0x40;

constexpr int STATUS_REGISTER = 0x06;
constexpr int STATUS_REGISTER_2 = 0x07;
constexpr std::uint8_t STATUS_CTS = 0x01;
constexpr std::uint8_t STATUS_DSR = 0x02;
constexpr std::uint8_t STATUS_RI = 0x04;
constexpr std::uint8_t STATUS_DCD = 0x08;
constexpr std::uint8_t STATUS_HIGH_BITS = 0x90;
constexpr std::uint8_t STATUS_2 = 0xEE;
constexpr std::uint8_t MULTIPLE_CHANGES = 0x04;

const std::uint8_t DEVICE_DESCRIPTOR[] = {18,   1,    0x10, 0x01, 0xFF,
                                          0,    0,    8,  // USB 1.1, vendor-specific, EP0 of 8
                                          0x86, 0x1A, 0x23, 0x75,  // 1a86:7523
                                          0x54, 0x02,              // bcdDevice 2.54
                                          0,    2,    0,    1};
const std::uint8_t CONFIG_DESCRIPTOR[] = {9, 2,    39,
                                          0, 1,    1,
                                          0, 0x80, 49,  // bus powered, 98 mA
                                          9, 4,    0,
                                          0, 3,    0xFF,
                                          1, 2,    0,
                                          7, 5,    0x82,
                                          2, 32,   0,
                                          0,  // bulk IN
                                          7, 5,    0x02,
                                          2, 32,   0,
                                          0,  // bulk OUT
                                          7, 5,    EP_INTERRUPT,
                                          3, 8,    0,
                                          1};  // interrupt IN, every frame
const char* const STRINGS[] = {nullptr, "", "USB2.0-Serial"};

struct Ch340 {
    std::uint8_t registers[256];
    long register_reads = 0;
    long register_writes = 0;
    long status_reads = 0;
    long modem_control_requests = 0;
};

Ch340 chip;
UsbChip usb;
std::uint8_t config_copy[sizeof CONFIG_DESCRIPTOR];
std::uint8_t device_copy[sizeof DEVICE_DESCRIPTOR];

std::uint8_t status_byte(int inputs) {
    std::uint8_t low = 0x0F;  // active low
    if (inputs & MODEM_CTS) low &= static_cast<std::uint8_t>(~STATUS_CTS);
    if (inputs & MODEM_DSR) low &= static_cast<std::uint8_t>(~STATUS_DSR);
    if (inputs & MODEM_RI) low &= static_cast<std::uint8_t>(~STATUS_RI);
    if (inputs & MODEM_DCD) low &= static_cast<std::uint8_t>(~STATUS_DCD);
    return static_cast<std::uint8_t>(STATUS_HIGH_BITS | low);
}

// One register as a read sees it: the status pair is the lines now.
std::uint8_t read_register(int reg, int* status_sample) {
    if (reg == STATUS_REGISTER) {
        if (*status_sample < 0) *status_sample = modem_sample();
        return status_byte(*status_sample);
    }
    if (reg == STATUS_REGISTER_2) return STATUS_2;
    return chip.registers[reg];
}

int control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
            std::uint16_t length, const std::uint8_t*, int, std::uint8_t* reply) {
    if (type == 0xC0 && request == READ_VERSION && length >= 2) {
        reply[0] = VERSION;
        reply[1] = 0;
        return 2;
    }
    if (type == 0xC0 && request == READ_REGISTER && length >= 2) {
        ++chip.register_reads;
        const int first = value & 0xFF, second = value >> 8;
        if (first == STATUS_REGISTER || second == STATUS_REGISTER) ++chip.status_reads;
        int sample = -1;  // one read of the lines serves both bytes
        reply[0] = read_register(first, &sample);
        reply[1] = read_register(second, &sample);
        return 2;
    }
    if (type == 0x40 && request == WRITE_REGISTER) {
        ++chip.register_writes;
        chip.registers[value & 0xFF] = static_cast<std::uint8_t>(index & 0xFF);
        chip.registers[value >> 8] = static_cast<std::uint8_t>(index >> 8);
        return 0;
    }
    if (type == 0x40 && request == SERIAL_INIT) return 0;
    if (type == 0x40 && request == MODEM_CONTROL) {
        ++chip.modem_control_requests;
        modem_set_lines(!(value & CONTROL_RTS), !(value & CONTROL_DTR));
        return 0;
    }
    modem_note_unknown("CH340", "control", request, value, index);
    return -1;
}

int interrupt_in(std::uint8_t endpoint, std::uint8_t* report, int max_packet) {
    int inputs = 0;
    bool several = false;
    if (endpoint != EP_INTERRUPT || max_packet < REPORT_BYTES) return 0;
    if (!modem_report_due(&inputs, &several)) return 0;
    report[0] = 0x08;
    report[1] = several ? MULTIPLE_CHANGES : 0;
    report[2] = status_byte(inputs);
    report[3] = STATUS_2;
    return REPORT_BYTES;
}

void note_unknown(const char* what, int request, int value, int index) {
    modem_note_unknown("CH340", what, request, value, index);
}

void write_report(std::FILE* file) {
    std::fprintf(file,
                 "register_reads %ld\nregister_writes %ld\nstatus_register_reads %ld\n"
                 "modem_control_requests %ld\n",
                 chip.register_reads, chip.register_writes, chip.status_reads,
                 chip.modem_control_requests);
    modem_write_report(file);
}

}  // namespace

const UsbChip& ch340_chip(bool high_speed) {
    chip = Ch340{};
    std::memset(chip.registers, 0, sizeof chip.registers);
    chip.registers[0x18] = 0xC3;  // LCR: receiver and transmitter on, 8 bits
    usb = UsbChip{};
    usb.name = "CH340";
    usb.speed = high_speed ? USB_SPEED_HIGH : USB_SPEED_FULL;
    usb.device_descriptor = usb_serial_device(DEVICE_DESCRIPTOR, device_copy, high_speed);
    usb.config_descriptor = usb_serial_config(CONFIG_DESCRIPTOR, config_copy, high_speed);
    usb.strings = STRINGS;
    usb.string_count = 3;
    usb.control = control;
    usb_serial_no_data(usb);
    usb.interrupt_in = interrupt_in;
    usb.note_unknown = note_unknown;
    usb.write_report = write_report;
    return usb;
}

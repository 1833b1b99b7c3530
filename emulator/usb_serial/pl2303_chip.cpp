// A Prolific PL2303 as pl2303 drives it, in either family: CDC-like class requests for the line
// coding and for DTR and RTS, vendor register reads and writes, and a 10-byte status report on
// the interrupt endpoint whenever the lines change, which is all the driver reads them from.
//
// - HXD (067b:2303, bcdDevice 4.00, USB 1.1, EP0 of 64: the driver's "HXD"): registers read
//   with vendor request 0x01 at 0x80 | register and written with 0x01.
// - HXN (067b:23a3, the G series' GC: bcdDevice 1.00, USB 2.0, EP0 of 64, which pl2303 takes
//   for an HXN by its descriptor alone): registers read with 0x81 and written with 0x80, at the
//   register itself; the HXD's request 0x01 is refused, in either direction.
//
// Each answers a vendor read with the lines as they are, active low: the HXD at register 0x87
// (read 0x01, value 0x0087: CTS 0x08, DSR 0x04, DCD 0x02, RI 0x01), the HXN at 0x80 (read 0x81,
// value 0x0080: CTS 0x08, DSR 0x20, DCD 0x40, RI 0x80). Linux's pl2303 never sends either;
// usb-serial-for-android reads the lines there at open. That a real chip answers them live, and
// that the bits of them that carry no line read high, are assumptions of this model.
#include <cstring>

#include "emulator/usb_serial/modem_device.h"
#include "emulator/usb_serial/usb_serial_chips.h"

namespace {

constexpr std::uint8_t EP_INTERRUPT = 0x81;
constexpr int REPORT_BYTES = 10;

constexpr int VENDOR_REQUEST = 0x01;  // HXD: read (0xC0) and write (0x40) of a register
constexpr int HXN_WRITE_REQUEST = 0x80;
constexpr int HXN_READ_REQUEST = 0x81;
constexpr int SET_LINE_REQUEST = 0x20;
constexpr int GET_LINE_REQUEST = 0x21;
constexpr int SET_CONTROL_REQUEST = 0x22;
constexpr int BREAK_REQUEST = 0x23;
constexpr int CONTROL_DTR = 0x01;
constexpr int CONTROL_RTS = 0x02;
constexpr int READ_FLAG = 0x80;  // an HXD read of register r is a read of 0x80 | r
constexpr int HXD_LINES_REGISTER = 0x07;
constexpr int HXN_LINES_REGISTER = 0x80;

// The status byte of the interrupt report, active high.
constexpr std::uint8_t UART_DCD = 0x01;
constexpr std::uint8_t UART_DSR = 0x02;
constexpr std::uint8_t UART_RING = 0x08;
constexpr std::uint8_t UART_CTS = 0x80;

// The live read's bits, active low, in each family.
struct LiveBits {
    std::uint8_t cts, dsr, dcd, ri;
};
constexpr LiveBits HXD_LIVE = {0x08, 0x04, 0x02, 0x01};
constexpr LiveBits HXN_LIVE = {0x08, 0x20, 0x40, 0x80};

const std::uint8_t HXD_DEVICE_DESCRIPTOR[] = {
    18,   1,    0x10, 0x01, 0, 0, 0, 64,  // USB 1.1, class at the interface, EP0 of 64
    0x7B, 0x06, 0x03, 0x23,               // 067b:2303
    0x00, 0x04,                           // bcdDevice 4.00: HXD
    1,    2,    0,    1};
const std::uint8_t HXN_DEVICE_DESCRIPTOR[] = {
    18,   1,    0x00, 0x02, 0, 0, 0, 64,  // USB 2.0, class at the interface, EP0 of 64
    0x7B, 0x06, 0xA3, 0x23,               // 067b:23a3
    0x00, 0x01,                           // bcdDevice 1.00: GC
    1,    2,    0,    1};
const std::uint8_t CONFIG_DESCRIPTOR[] = {
    9, 2, 39,   0, 1,  1,    0, 0x80, 50,  // bus powered, 100 mA
    9, 4, 0,    0, 3,  0xFF, 0, 0,    0,  7, 5, EP_INTERRUPT, 3, REPORT_BYTES,
    0, 1,                         // interrupt IN, every frame
    7, 5, 0x02, 2, 64, 0,    0,   // bulk OUT
    7, 5, 0x83, 2, 64, 0,    0};  // bulk IN
const char* const STRINGS[] = {nullptr, "Prolific Technology Inc.", "USB-Serial Controller D"};
const char* const HXN_STRINGS[] = {nullptr, "Prolific Technology Inc.", "USB-Serial Controller"};

struct Pl2303 {
    bool hxn = false;
    std::uint8_t registers[256];
    std::uint8_t line[7];
    int control = 0;
    long vendor_reads = 0;
    long vendor_writes = 0;
    long classic_requests_refused = 0;  // HXN: the HXD's request 0x01
    long control_line_requests = 0;
};

Pl2303 chip;
UsbChip usb;
std::uint8_t config_copy[sizeof CONFIG_DESCRIPTOR];
std::uint8_t device_copy[sizeof HXD_DEVICE_DESCRIPTOR];

// -1 when the read is refused.
int live_lines() {
    if (modem_live_read_refused()) return -1;
    const LiveBits& bits = chip.hxn ? HXN_LIVE : HXD_LIVE;
    const int inputs = modem_sample();
    std::uint8_t value = 0xFF;  // active low
    if (inputs & MODEM_CTS) value &= static_cast<std::uint8_t>(~bits.cts);
    if (inputs & MODEM_DSR) value &= static_cast<std::uint8_t>(~bits.dsr);
    if (inputs & MODEM_DCD) value &= static_cast<std::uint8_t>(~bits.dcd);
    if (inputs & MODEM_RI) value &= static_cast<std::uint8_t>(~bits.ri);
    return value;
}

// A register read as either family has it: the answer's length, or -1 to stall.
int read_register(int reg, bool lines, std::uint8_t* reply) {
    ++chip.vendor_reads;
    const int value = lines ? live_lines() : chip.registers[reg];
    if (value < 0) return -1;
    reply[0] = static_cast<std::uint8_t>(value);
    return 1;
}

int vendor(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
           std::uint16_t length, std::uint8_t* reply) {
    if (chip.hxn) {
        if (request == VENDOR_REQUEST) {
            ++chip.classic_requests_refused;
            return -1;
        }
        if (type == 0xC0 && request == HXN_READ_REQUEST && length >= 1 && value <= 0xFF)
            return read_register(value, value == HXN_LINES_REGISTER, reply);
        if (type == 0x40 && request == HXN_WRITE_REQUEST && value <= 0xFF) {
            ++chip.vendor_writes;
            chip.registers[value] = static_cast<std::uint8_t>(index);
            return 0;
        }
        return -2;
    }
    if (type == 0xC0 && request == VENDOR_REQUEST && length >= 1) {
        if (!(value & READ_FLAG)) return -1;
        const int reg = value & 0x7F;
        return read_register(reg, reg == HXD_LINES_REGISTER, reply);
    }
    if (type == 0x40 && request == VENDOR_REQUEST) {
        ++chip.vendor_writes;
        // pl2303 writes 0x0404 at probe, as it has for every HX: taken, and kept nowhere.
        if (value < 0x80) chip.registers[value] = static_cast<std::uint8_t>(index);
        return 0;
    }
    return -2;
}

int control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
            std::uint16_t length, const std::uint8_t* data, int data_length, std::uint8_t* reply) {
    if (type == 0xC0 || type == 0x40) {
        const int answer = vendor(type, request, value, index, length, reply);
        if (answer != -2) return answer;
    }
    if (type == 0xA1 && request == GET_LINE_REQUEST && length >= 7) {
        std::memcpy(reply, chip.line, 7);
        return 7;
    }
    if (type == 0x21 && request == SET_LINE_REQUEST && data_length == 7) {
        std::memcpy(chip.line, data, 7);
        return 0;
    }
    if (type == 0x21 && request == SET_CONTROL_REQUEST) {
        ++chip.control_line_requests;
        if (modem_lines_refused((value & CONTROL_RTS) != 0)) return -1;
        chip.control = value;
        modem_set_lines((value & CONTROL_RTS) != 0, (value & CONTROL_DTR) != 0);
        return 0;
    }
    if (type == 0x21 && request == BREAK_REQUEST) return 0;
    modem_note_unknown("PL2303", "control", request, value, index);
    return -1;
}

int interrupt_in(std::uint8_t endpoint, std::uint8_t* report, int max_packet) {
    int inputs = 0;
    bool several = false;
    if (endpoint != EP_INTERRUPT || max_packet < REPORT_BYTES) return 0;
    if (!modem_report_due(&inputs, &several)) return 0;
    std::uint8_t status = 0;
    if (inputs & MODEM_DCD) status |= UART_DCD;
    if (inputs & MODEM_DSR) status |= UART_DSR;
    if (inputs & MODEM_RI) status |= UART_RING;
    if (inputs & MODEM_CTS) status |= UART_CTS;
    const std::uint8_t packet[REPORT_BYTES] = {0xA1, 0x20, 0, 0, 0, 0, 2, 0, status, 0};
    std::memcpy(report, packet, REPORT_BYTES);
    return REPORT_BYTES;
}

void note_unknown(const char* what, int request, int value, int index) {
    modem_note_unknown("PL2303", what, request, value, index);
}

void write_report(std::FILE* file) {
    std::fprintf(file,
                 "hxn %d\nvendor_reads %ld\nvendor_writes %ld\nclassic_requests_refused %ld\n"
                 "control_line_requests %ld\n",
                 chip.hxn ? 1 : 0, chip.vendor_reads, chip.vendor_writes,
                 chip.classic_requests_refused, chip.control_line_requests);
    modem_write_report(file);
}

const UsbChip& make_chip(bool hxn, bool high_speed) {
    chip = Pl2303{};
    chip.hxn = hxn;
    std::memset(chip.registers, 0, sizeof chip.registers);
    const std::uint8_t line[7] = {0x80, 0x25, 0, 0, 0, 0, 8};  // 9600 8N1
    std::memcpy(chip.line, line, sizeof line);
    usb = UsbChip{};
    usb.name = hxn ? "PL2303HXN" : "PL2303";
    usb.speed = high_speed ? USB_SPEED_HIGH : USB_SPEED_FULL;
    usb.device_descriptor = usb_serial_device(hxn ? HXN_DEVICE_DESCRIPTOR : HXD_DEVICE_DESCRIPTOR,
                                              device_copy, high_speed);
    usb.config_descriptor = usb_serial_config(CONFIG_DESCRIPTOR, config_copy, high_speed);
    usb.strings = hxn ? HXN_STRINGS : STRINGS;
    usb.string_count = 3;
    usb.control = control;
    usb_serial_no_data(usb);
    usb.interrupt_in = interrupt_in;
    usb.note_unknown = note_unknown;
    usb.write_report = write_report;
    return usb;
}

}  // namespace

const UsbChip& pl2303_chip(bool high_speed) { return make_chip(false, high_speed); }
const UsbChip& pl2303hxn_chip(bool high_speed) { return make_chip(true, high_speed); }

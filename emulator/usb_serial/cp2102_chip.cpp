// A Silicon Labs CP2102 (10c4:ea60, bcdDevice 1.00, USB 1.1), as cp210x drives it: interface
// requests for the UART's settings, SET_MHS and SET_FLOW for DTR and RTS, and GET_MDMSTS, which
// answers with the lines as they are at each TIOCMGET. It has no interrupt endpoint.
#include <cstring>

#include "emulator/usb_serial/modem_device.h"
#include "emulator/usb_serial/usb_serial_chips.h"

namespace {

constexpr int IFC_ENABLE = 0x00;
constexpr int SET_BAUDDIV = 0x01;
constexpr int GET_BAUDDIV = 0x02;
constexpr int SET_LINE_CTL = 0x03;
constexpr int GET_LINE_CTL = 0x04;
constexpr int SET_BREAK = 0x05;
constexpr int SET_MHS = 0x07;
constexpr int GET_MDMSTS = 0x08;
constexpr int SET_XON = 0x09;
constexpr int SET_XOFF = 0x0A;
constexpr int SET_EVENTMASK = 0x0B;
constexpr int GET_EVENTMASK = 0x0C;
constexpr int GET_CHARS = 0x0E;
constexpr int GET_COMM_STATUS = 0x10;
constexpr int PURGE = 0x12;
constexpr int SET_FLOW = 0x13;
constexpr int GET_FLOW = 0x14;
constexpr int EMBED_EVENTS = 0x15;
constexpr int SET_CHARS = 0x19;
constexpr int GET_BAUDRATE = 0x1D;
constexpr int SET_BAUDRATE = 0x1E;
constexpr int VENDOR_SPECIFIC = 0xFF;
// Matched against the value of a VENDOR_SPECIFIC request, not its number, which has only eight
// bits.
constexpr int GET_PARTNUM = 0x370B;
constexpr std::uint8_t PARTNUM_CP2102 = 0x02;

// SET_MHS and GET_MDMSTS.
constexpr int CONTROL_DTR = 0x0001;
constexpr int CONTROL_RTS = 0x0002;
constexpr int CONTROL_CTS = 0x0010;
constexpr int CONTROL_DSR = 0x0020;
constexpr int CONTROL_RING = 0x0040;
constexpr int CONTROL_DCD = 0x0080;
// These two bits select which lines a SET_MHS touches. A value of 0x0101 raises DTR and leaves RTS
// alone, while 0x0200 lowers RTS and leaves DTR alone.
constexpr int CONTROL_WRITE_DTR = 0x0100;
constexpr int CONTROL_WRITE_RTS = 0x0200;
// SET_FLOW: DTR in ulControlHandshake, RTS in ulFlowReplace.
constexpr std::uint32_t SERIAL_DTR_MASK = 0x03;
constexpr std::uint32_t SERIAL_DTR_ACTIVE = 0x01;
constexpr std::uint32_t SERIAL_RTS_MASK = 0xC0;
constexpr std::uint32_t SERIAL_RTS_INACTIVE = 0x00;
constexpr int FLOW_BYTES = 16;
constexpr int CHARS_BYTES = 6;
constexpr int COMM_STATUS_BYTES = 19;

const std::uint8_t DEVICE_DESCRIPTOR[] = {
    18,   1,    0x10, 0x01, 0, 0, 0, 64,  // USB 1.1, class at the interface, EP0 of 64
    0xC4, 0x10, 0x60, 0xEA,               // 10c4:ea60
    0x00, 0x01,                           // bcdDevice 1.00
    1,    2,    3,    1};
// The third byte is the total length, 9 + 9 + 7 + 7 = 32, and has to change with any descriptor
// added or removed. The current is in units of 2 mA, so 50 means 100 mA.
const std::uint8_t CONFIG_DESCRIPTOR[] = {
    9, 2, 32,   0, 1,  1,    0, 0x80, 50,                           // bus powered, 100 mA
    9, 4, 0,    0, 2,  0xFF, 0, 0,    2,  7, 5, 0x81, 2, 64, 0, 0,  // bulk IN
    7, 5, 0x01, 2, 64, 0,    0};                                    // bulk OUT
// The position is the string index that the device descriptor gives: 1 maker, 2 product, 3 serial
// number. Index 0 holds no text here, because USB keeps it for the language list.
const char* const STRINGS[] = {nullptr, "Silicon Labs", "CP2102 USB to UART Bridge Controller",
                               "0001"};

// The UART's settings as the host last set them. The baud rate and the divisor are kept apart:
// setting one does not alter the other.
struct Cp2102 {
    bool enabled = false;
    bool rts = false;
    bool dtr = false;
    std::uint16_t line_ctl = 0x0800;  // 8 data bits, no parity, 1 stop bit
    std::uint16_t bauddiv = 0x0180;
    std::uint32_t baud = 9600;
    std::uint16_t event_mask = 0;
    std::uint8_t flow[FLOW_BYTES] = {};
    std::uint8_t chars[CHARS_BYTES] = {};
    long modem_control_requests = 0;
    long flow_requests = 0;
};

// There is one chip per process, so the reference cp2102_chip returns is to this shared state, and
// a further call resets it.
Cp2102 chip;
UsbChip usb;
std::uint8_t config_copy[sizeof CONFIG_DESCRIPTOR];
std::uint8_t device_copy[sizeof DEVICE_DESCRIPTOR];

// The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit an int.
// Bytes 00 C2 01 00 give 0x0001C200, or 115200.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}

void put_le(std::uint8_t* p, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Hands over both lines each time; modem_set_lines compares them with what it holds, so an
// unchanged line counts as no change. It takes DTR first, so when both rise together the stream
// restarts before the RTS edge picks its bit.
void drive() { modem_set_lines(chip.rts, chip.dtr); }

// Cuts the answer to the length the host asked for and returns the bytes written: 19 bytes of
// status asked for with length 8 give 8.
int answer(const void* source, int size, std::uint16_t length, std::uint8_t* reply) {
    const int count = size < length ? size : length;
    std::memcpy(reply, source, static_cast<std::size_t>(count));
    return count;
}

// Returns the number of reply bytes, 0 for a host-to-device request that was taken, or -1 for one
// that was not. Type 0x41 is a vendor request to the interface, 0xC1 one from it, and 0xC0 one
// from the device.
int control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
            std::uint16_t length, const std::uint8_t* data, int data_length, std::uint8_t* reply) {
    if ((type == 0xC0 || type == 0xC1) && request == VENDOR_SPECIFIC && value == GET_PARTNUM) {
        const std::uint8_t part[2] = {PARTNUM_CP2102, 0};
        return answer(part, 2, length, reply);
    }
    if (type == 0x41) {
        switch (request) {
            case IFC_ENABLE:
                // Only recorded for the report: the modem lines work whether or not the UART is
                // enabled.
                chip.enabled = value != 0;
                return 0;
            case SET_BAUDDIV:
                chip.bauddiv = value;
                return 0;
            case SET_LINE_CTL:
                chip.line_ctl = value;
                return 0;
            case SET_MHS:
                ++chip.modem_control_requests;
                if (value & CONTROL_WRITE_DTR) chip.dtr = (value & CONTROL_DTR) != 0;
                if (value & CONTROL_WRITE_RTS) chip.rts = (value & CONTROL_RTS) != 0;
                // Driven once, after both bits are decoded, so that a request naming both lines
                // reaches the modem as a single move.
                drive();
                return 0;
            case SET_FLOW:
                // Checked before anything is counted or copied, so a request of the wrong length
                // leaves the chip as it was.
                if (data_length != FLOW_BYTES) return -1;
                ++chip.flow_requests;
                std::memcpy(chip.flow, data, FLOW_BYTES);
                // Only the value 1 of the two-bit field raises DTR; 0, 2 and 3 leave it low.
                chip.dtr = (le32(data) & SERIAL_DTR_MASK) == SERIAL_DTR_ACTIVE;
                // Active or under flow control: either way asserted while the chip can receive.
                chip.rts = (le32(data + 4) & SERIAL_RTS_MASK) != SERIAL_RTS_INACTIVE;
                drive();
                return 0;
            case SET_CHARS:
                if (data_length != CHARS_BYTES) return -1;
                std::memcpy(chip.chars, data, CHARS_BYTES);
                return 0;
            case SET_BAUDRATE:
                if (data_length != 4) return -1;
                chip.baud = le32(data);
                return 0;
            case SET_EVENTMASK:
                chip.event_mask = value;
                return 0;
            // Accepted without effect, so that they do not count as unknown requests.
            case SET_BREAK:
            case SET_XON:
            case SET_XOFF:
            case PURGE:
            case EMBED_EVENTS:
                return 0;
            default:
                break;
        }
    }
    if (type == 0xC1) {
        // Zeroed and sized for the longest answer built here; GET_COMM_STATUS sends it untouched
        // and relies on the zeros.
        std::uint8_t buffer[COMM_STATUS_BYTES] = {};
        switch (request) {
            case GET_MDMSTS: {
                // Call this once per request: it counts the status request and, while RTS is high,
                // marks the present edge as sampled.
                const int inputs = modem_sample();
                // The low bits echo the outputs. With DTR, RTS and CTS up the byte is 0x13, and
                // with every line up 0xF3, so it fits the single byte sent.
                int status = (chip.dtr ? CONTROL_DTR : 0) | (chip.rts ? CONTROL_RTS : 0);
                if (inputs & MODEM_CTS) status |= CONTROL_CTS;
                if (inputs & MODEM_DSR) status |= CONTROL_DSR;
                if (inputs & MODEM_RI) status |= CONTROL_RING;
                if (inputs & MODEM_DCD) status |= CONTROL_DCD;
                buffer[0] = static_cast<std::uint8_t>(status);
                return answer(buffer, 1, length, reply);
            }
            case GET_LINE_CTL:
                put_le(buffer, chip.line_ctl, 2);
                return answer(buffer, 2, length, reply);
            case GET_BAUDDIV:
                put_le(buffer, chip.bauddiv, 2);
                return answer(buffer, 2, length, reply);
            case GET_EVENTMASK:
                put_le(buffer, chip.event_mask, 2);
                return answer(buffer, 2, length, reply);
            case GET_BAUDRATE:
                put_le(buffer, chip.baud, 4);
                return answer(buffer, 4, length, reply);
            case GET_FLOW:
                return answer(chip.flow, FLOW_BYTES, length, reply);
            case GET_CHARS:
                return answer(chip.chars, CHARS_BYTES, length, reply);
            case GET_COMM_STATUS:  // nothing waiting either way: the transmitter is empty
                return answer(buffer, COMM_STATUS_BYTES, length, reply);
            default:
                break;
        }
    }
    // Reached by any type or request not handled above, including a VENDOR_SPECIFIC read of
    // another value.
    modem_note_unknown("CP2102", "control", request, value, index);
    return -1;
}

// Gives the holder of the UsbChip the same log and count that control uses for its own unknown
// requests.
void note_unknown(const char* what, int request, int value, int index) {
    modem_note_unknown("CP2102", what, request, value, index);
}

void write_report(std::FILE* file) {
    std::fprintf(file, "modem_control_requests %ld\nflow_requests %ld\nuart_enabled_at_exit %d\n",
                 chip.modem_control_requests, chip.flow_requests, chip.enabled ? 1 : 0);
    modem_write_report(file);
}

}  // namespace

// Resets the chip but not the modem, which modem_start resets. Both begin with RTS and DTR low, so
// they agree without a call to drive.
const UsbChip& cp2102_chip(bool high_speed) {
    chip = Cp2102{};
    usb = UsbChip{};
    usb.name = "CP2102";
    usb.speed = high_speed ? USB_SPEED_HIGH : USB_SPEED_FULL;
    usb.device_descriptor = usb_serial_device(DEVICE_DESCRIPTOR, device_copy, high_speed);
    usb.config_descriptor = usb_serial_config(CONFIG_DESCRIPTOR, config_copy, high_speed);
    usb.strings = STRINGS;
    // Counts the null entry at index 0 as well.
    usb.string_count = 4;
    usb.control = control;
    usb_serial_no_data(usb);
    usb.note_unknown = note_unknown;
    usb.write_report = write_report;
    return usb;
}

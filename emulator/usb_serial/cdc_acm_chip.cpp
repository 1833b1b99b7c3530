// A board with its own USB serial port, a CDC-ACM device as cdc_acm drives it: descriptors after
// an Arduino Uno R3's USB chip (2341:0043, device class 2, a communication interface with the
// notification endpoint and a data interface), SET_LINE_CODING and SET_CONTROL_LINE_STATE for
// the line coding and DTR and RTS, and a SERIAL_STATE notification (DCD, DSR, RI; the class has
// no CTS) whenever those lines change, split into packets of the endpoint's 8 bytes.
//
// The Uno's firmware declares its notification endpoint with bInterval 255; this one declares 1
// (every frame), which is what a board that reports its lines promptly would do and keeps tests
// short. Which lines a real board reports, and when, is the board's firmware's choice.
#include <cstring>

#include "emulator/usb_serial/modem_device.h"
#include "emulator/usb_serial/usb_serial_chips.h"

namespace {

constexpr std::uint8_t EP_NOTIFY = 0x82;
constexpr int NOTIFY_PACKET = 8;
constexpr int NOTIFICATION_BYTES = 10;

constexpr int SET_LINE_CODING = 0x20;
constexpr int GET_LINE_CODING = 0x21;
constexpr int SET_CONTROL_LINE_STATE = 0x22;
constexpr int SEND_BREAK = 0x23;
constexpr int SERIAL_STATE = 0x20;
constexpr int CONTROL_DTR = 0x01;
constexpr int CONTROL_RTS = 0x02;
constexpr int STATE_DCD = 0x01;
constexpr int STATE_DSR = 0x02;
constexpr int STATE_RI = 0x08;

const std::uint8_t DEVICE_DESCRIPTOR[] = {
    18,   1,    0x10, 0x01, 2, 0, 0, 8,  // USB 1.1, communications device, EP0 of 8
    0x41, 0x23, 0x43, 0x00,              // 2341:0043
    0x01, 0x00,                          // bcdDevice 0.01
    1,    2,    3,    1};
const std::uint8_t CONFIG_DESCRIPTOR[] = {
    9,    2,    62,        0,    2,
    1,    0,    0xC0,      50,  // two interfaces, self powered, 100 mA
    9,    4,    0,         0,    1,
    2,    2,    1,         0,           // communication, ACM, AT commands
    5,    0x24, 0,         0x10, 0x01,  // header, CDC 1.10
    4,    0x24, 2,         0x06,        // ACM: line coding and break
    5,    0x24, 6,         0,    1,     // union: interface 0 controls interface 1
    7,    5,    EP_NOTIFY, 3,    NOTIFY_PACKET,
    0,    1,  // interrupt IN, every frame
    9,    4,    1,         0,    2,
    0x0A, 0,    0,         0,  // data
    7,    5,    0x04,      2,    64,
    0,    1,  // bulk OUT
    7,    5,    0x83,      2,    64,
    0,    1};  // bulk IN
const char* const STRINGS[] = {nullptr, "Arduino (www.arduino.cc)", "Arduino Uno", "EMU0CAP1"};

struct CdcAcm {
    std::uint8_t line_coding[7];
    int state = 0;  // as last notified
    std::uint8_t notification[NOTIFICATION_BYTES];
    int sent = NOTIFICATION_BYTES;  // of `notification`; all: nothing under way
    long control_line_requests = 0;
    long notifications = 0;
};

CdcAcm chip;
UsbChip usb;
std::uint8_t config_copy[sizeof CONFIG_DESCRIPTOR];
std::uint8_t device_copy[sizeof DEVICE_DESCRIPTOR];

int control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
            std::uint16_t length, const std::uint8_t* data, int data_length, std::uint8_t* reply) {
    if (type == 0x21 && request == SET_LINE_CODING && data_length == 7) {
        std::memcpy(chip.line_coding, data, 7);
        return 0;
    }
    if (type == 0xA1 && request == GET_LINE_CODING && length >= 7) {
        std::memcpy(reply, chip.line_coding, 7);
        return 7;
    }
    if (type == 0x21 && request == SET_CONTROL_LINE_STATE) {
        ++chip.control_line_requests;
        modem_set_lines((value & CONTROL_RTS) != 0, (value & CONTROL_DTR) != 0);
        return 0;
    }
    if (type == 0x21 && request == SEND_BREAK) return 0;
    modem_note_unknown("CDC-ACM", "control", request, value, index);
    return -1;
}

int interrupt_in(std::uint8_t endpoint, std::uint8_t* report, int max_packet) {
    if (endpoint != EP_NOTIFY) return 0;
    if (chip.sent == NOTIFICATION_BYTES) {
        int inputs = 0;
        bool several = false;
        if (!modem_report_due(&inputs, &several)) return 0;
        int state = 0;
        if (inputs & MODEM_DCD) state |= STATE_DCD;
        if (inputs & MODEM_DSR) state |= STATE_DSR;
        if (inputs & MODEM_RI) state |= STATE_RI;
        if (state == chip.state) return 0;  // a change of CTS alone: nothing to tell
        chip.state = state;
        ++chip.notifications;
        const std::uint8_t n[NOTIFICATION_BYTES] = {
            0xA1, SERIAL_STATE, 0, 0, 0, 0, 2, 0, static_cast<std::uint8_t>(state), 0};
        std::memcpy(chip.notification, n, NOTIFICATION_BYTES);
        chip.sent = 0;
    }
    int count = NOTIFICATION_BYTES - chip.sent;
    if (count > max_packet) count = max_packet;
    std::memcpy(report, chip.notification + chip.sent, static_cast<std::size_t>(count));
    chip.sent += count;
    return count;
}

void note_unknown(const char* what, int request, int value, int index) {
    modem_note_unknown("CDC-ACM", what, request, value, index);
}

void write_report(std::FILE* file) {
    std::fprintf(file, "control_line_requests %ld\nserial_state_notifications %ld\n",
                 chip.control_line_requests, chip.notifications);
    modem_write_report(file);
}

}  // namespace

const UsbChip& cdc_acm_chip(bool high_speed) {
    chip = CdcAcm{};
    const std::uint8_t coding[7] = {0x80, 0x25, 0, 0, 0, 0, 8};  // 9600 8N1
    std::memcpy(chip.line_coding, coding, sizeof coding);
    usb = UsbChip{};
    usb.name = "CDC-ACM";
    usb.speed = high_speed ? USB_SPEED_HIGH : USB_SPEED_FULL;
    usb.device_descriptor = usb_serial_device(DEVICE_DESCRIPTOR, device_copy, high_speed);
    usb.config_descriptor = usb_serial_config(CONFIG_DESCRIPTOR, config_copy, high_speed);
    usb.strings = STRINGS;
    usb.string_count = 4;
    usb.control = control;
    usb_serial_no_data(usb);
    usb.interrupt_in = interrupt_in;
    usb.note_unknown = note_unknown;
    usb.write_report = write_report;
    return usb;
}

#include "emulator/ft232r/ft232r_chip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// FTDI's vendor requests, as ftdi_sio and libftdi send them.
constexpr int SIO_RESET = 0x00;
constexpr int SIO_MODEM_CTRL = 0x01;
constexpr int SIO_SET_FLOW_CTRL = 0x02;
constexpr int SIO_SET_BAUDRATE = 0x03;
constexpr int SIO_SET_DATA = 0x04;
constexpr int SIO_GET_MODEM_STATUS = 0x05;
constexpr int SIO_SET_EVENT_CHAR = 0x06;
constexpr int SIO_SET_ERROR_CHAR = 0x07;
constexpr int SIO_SET_LATENCY_TIMER = 0x09;
constexpr int SIO_GET_LATENCY_TIMER = 0x0A;
constexpr int SIO_SET_BITMODE = 0x0B;
constexpr int SIO_READ_PINS = 0x0C;
constexpr int SIO_READ_EEPROM = 0x90;
constexpr int SIO_WRITE_EEPROM = 0x91;
constexpr int SIO_ERASE_EEPROM = 0x92;

constexpr int BITMODE_RESET = 0x00;
constexpr int BITMODE_SYNCBB = 0x04;

// Pins.
constexpr std::uint8_t PIN_TXD = 0x01;
constexpr std::uint8_t PIN_RXD = 0x02;
constexpr std::uint8_t PIN_RTS = 0x04;
constexpr std::uint8_t PIN_CTS = 0x08;
constexpr std::uint8_t PIN_DTR = 0x10;
constexpr std::uint8_t PIN_DSR = 0x20;
constexpr std::uint8_t PIN_DCD = 0x40;
constexpr std::uint8_t PIN_RI = 0x80;

// The first status byte: CTS, DSR, RI, DCD in its high nibble; the low nibble is always 1.
// The second: THRE | TEMT, the transmitter empty, which ftdi_sio waits for at close.
constexpr std::uint8_t STATUS_CTS = 0x10;
constexpr std::uint8_t STATUS_DSR = 0x20;
constexpr std::uint8_t STATUS_RI = 0x40;
constexpr std::uint8_t STATUS_DCD = 0x80;
constexpr std::uint8_t STATUS_LOW_NIBBLE = 0x01;
constexpr std::uint8_t LINE_TRANSMITTER_EMPTY = 0x60;

constexpr int EEPROM_WORDS = 64;

struct Chip {
    ChipSettings settings;
    std::vector<char> stream;
    int lines = STATUS_CTS;  // which inputs carry the bit; 0: rotate
    // Line states, true when asserted; and the modem-control state the UART drives them with
    // when not in bit-bang.
    bool rts = false;
    bool dtr = false;
    bool uart_rts = false;
    bool uart_dtr = false;
    int present = 0;  // the bit the device shows now
    long edges = 0;   // RTS edges into the asserted state
    long stream_origin = 0;
    bool sampled_since_edge = false;
    bool unplugged = false;
    // Modes.
    int bitmode = BITMODE_RESET;
    std::uint8_t direction = 0;  // 1: output, in bit-bang
    std::uint8_t latch = 0xFF;   // the output pins, in bit-bang
    int latency_ms = CHIP_DEFAULT_LATENCY_MS;
    std::uint16_t baud_value = 0;
    std::uint16_t baud_index = 0;
    std::uint16_t eeprom[EEPROM_WORDS];
    std::vector<std::uint8_t> rx;  // chip to host
    // Report.
    long dtr_changes = 0;
    long dtr_changes_in_bitbang = 0;
    long rts_changes = 0;
    long status_requests = 0;
    long status_requests_rts_low = 0;
    long bitbang_samples_rts_asserted = 0;
    long bitbang_samples_rts_deasserted = 0;
    long unsampled_edges = 0;
    long bitmode_changes = 0;
    long syncbb_entries = 0;
    long txd_low_bytes = 0;
    long unknown_requests = 0;
    long purges = 0;
};

Chip chip;

int data_lines() {
    static const int rotation[] = {STATUS_CTS, STATUS_DSR, STATUS_RI, STATUS_DCD};
    return chip.lines != 0 ? chip.lines : rotation[chip.edges % 4];
}

// The inputs as the modem-status byte has them.
std::uint8_t modem_status() {
    return static_cast<std::uint8_t>((chip.present ? data_lines() : 0) | STATUS_LOW_NIBBLE);
}

// The pins: outputs from the latch in bit-bang, else from the UART's own state; inputs from the
// device, low when asserted.
std::uint8_t pins() {
    const std::uint8_t status = modem_status();
    std::uint8_t inputs = PIN_RXD;  // RXD idles high: nothing drives it
    if (!(status & STATUS_CTS)) inputs |= PIN_CTS;
    if (!(status & STATUS_DSR)) inputs |= PIN_DSR;
    if (!(status & STATUS_DCD)) inputs |= PIN_DCD;
    if (!(status & STATUS_RI)) inputs |= PIN_RI;
    std::uint8_t outputs = PIN_TXD;
    if (!chip.rts) outputs |= PIN_RTS;
    if (!chip.dtr) outputs |= PIN_DTR;
    const std::uint8_t out_mask =
        chip.bitmode == BITMODE_RESET ? (PIN_TXD | PIN_RTS | PIN_DTR) : chip.direction;
    if (chip.bitmode != BITMODE_RESET) outputs = chip.latch;
    return static_cast<std::uint8_t>((outputs & out_mask) | (inputs & ~out_mask));
}

void touch(const char* path) {
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "w")) std::fclose(file);
}

// The capture device's side of a change of RTS and DTR.
void set_lines(bool rts, bool dtr) {
    if (dtr != chip.dtr) {
        ++chip.dtr_changes;
        if (chip.bitmode != BITMODE_RESET) ++chip.dtr_changes_in_bitbang;
        chip.dtr = dtr;
        if (dtr) chip.stream_origin = chip.edges;  // a new open: the device starts over
    }
    if (rts == chip.rts) return;
    ++chip.rts_changes;
    chip.rts = rts;
    if (!rts) return;
    if (chip.edges > 0 && !chip.sampled_since_edge) ++chip.unsampled_edges;
    ++chip.edges;
    chip.sampled_since_edge = false;
    const long next = chip.edges - 1 - chip.stream_origin;
    chip.present =
        next < static_cast<long>(chip.stream.size()) ? chip.stream[next] : chip.settings.tail;
    if (chip.edges == chip.settings.mark_at) touch(chip.settings.mark);
    if (chip.edges == chip.settings.unplug_at) chip.unplugged = true;
}

// In bit-bang the pins are RTS# and DTR#: low is asserted.
void drive_latch(std::uint8_t value) {
    chip.latch = value;
    const bool rts = (chip.direction & PIN_RTS) ? !(value & PIN_RTS) : chip.rts;
    const bool dtr = (chip.direction & PIN_DTR) ? !(value & PIN_DTR) : chip.dtr;
    if ((chip.direction & PIN_TXD) && !(value & PIN_TXD)) ++chip.txd_low_bytes;
    set_lines(rts, dtr);
}

void load_stream(const char* path) {
    if (path == nullptr) return;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "emulated FT232R: cannot read %s\n", path);
        std::exit(2);
    }
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '0' || c == '1') chip.stream.push_back(static_cast<char>(c - '0'));
    }
    std::fclose(file);
}

// A plain image with a sound checksum (in the last word, as FTDI's tools compute it), so that an
// EEPROM decoder accepts it. ftdi_sio reads only the CBUS word (0x0A): no pin is a GPIO here.
void factory_eeprom() {
    std::memset(chip.eeprom, 0, sizeof chip.eeprom);
    chip.eeprom[1] = 0x0403;  // vendor
    chip.eeprom[2] = 0x6001;  // product
    chip.eeprom[3] = 0x0600;  // release
    chip.eeprom[4] = 0x2DA0;  // bus powered, remote wake-up; 90 mA
    std::uint16_t checksum = 0xAAAA;
    for (int i = 0; i < EEPROM_WORDS - 1; ++i) {
        checksum ^= chip.eeprom[i];
        checksum = static_cast<std::uint16_t>((checksum << 1) | (checksum >> 15));
    }
    chip.eeprom[EEPROM_WORDS - 1] = checksum;
}

}  // namespace

void chip_start(const ChipSettings& settings) {
    chip = Chip{};
    chip.settings = settings;
    load_stream(settings.stream);
    const char* lines = settings.lines != nullptr ? settings.lines : "cts";
    if (std::strcmp(lines, "dsr") == 0)
        chip.lines = STATUS_DSR;
    else if (std::strcmp(lines, "ri") == 0)
        chip.lines = STATUS_RI;
    else if (std::strcmp(lines, "dcd") == 0)
        chip.lines = STATUS_DCD;
    else if (std::strcmp(lines, "all") == 0)
        chip.lines = STATUS_CTS | STATUS_DSR | STATUS_RI | STATUS_DCD;
    else if (std::strcmp(lines, "rotate") == 0)
        chip.lines = 0;
    else
        chip.lines = STATUS_CTS;
    factory_eeprom();
}

void chip_note_unknown(const char* what, int request, int value, int index) {
    ++chip.unknown_requests;
    std::fprintf(stderr, "emulated FT232R: unknown %s request 0x%02x value 0x%04x index 0x%04x\n",
                 what, request, value, index);
}

int chip_vendor_request(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint16_t length, std::uint8_t* reply) {
    const bool in = (request_type & 0x80) != 0;
    switch (request) {
        case SIO_RESET:
            if (value != 0) ++chip.purges;  // 1: purge RX, 2: purge TX
            if (value == 0 || value == 1) chip.rx.clear();
            return 0;
        case SIO_MODEM_CTRL:
            if (value & 0x0100) chip.uart_dtr = (value & 0x01) != 0;
            if (value & 0x0200) chip.uart_rts = (value & 0x02) != 0;
            // In bit-bang the pins follow the latch; the UART's state waits for UART mode.
            if (chip.bitmode == BITMODE_RESET) set_lines(chip.uart_rts, chip.uart_dtr);
            return 0;
        case SIO_SET_FLOW_CTRL:
        case SIO_SET_DATA:
        case SIO_SET_EVENT_CHAR:
        case SIO_SET_ERROR_CHAR:
            return 0;
        case SIO_SET_BAUDRATE:
            chip.baud_value = value;
            chip.baud_index = index;
            return 0;
        case SIO_GET_MODEM_STATUS:
            if (!in || length < 1) return -1;
            ++chip.status_requests;
            if (!chip.rts) ++chip.status_requests_rts_low;
            if (chip.rts) chip.sampled_since_edge = true;
            reply[0] = modem_status();
            reply[1] = LINE_TRANSMITTER_EMPTY;
            return length < 2 ? length : 2;
        case SIO_SET_LATENCY_TIMER:
            if (value < 1 || value > 255) return -1;
            chip.latency_ms = value;
            return 0;
        case SIO_GET_LATENCY_TIMER:
            if (!in || length < 1) return -1;
            reply[0] = static_cast<std::uint8_t>(chip.latency_ms);
            return 1;
        case SIO_SET_BITMODE: {
            const int mode = value >> 8;
            if (mode != BITMODE_RESET && mode != BITMODE_SYNCBB) {
                chip_note_unknown("bit mode", request, value, index);
                return -1;
            }
            if (mode != chip.bitmode) ++chip.bitmode_changes;
            if (mode == BITMODE_SYNCBB && chip.bitmode != BITMODE_SYNCBB) {
                ++chip.syncbb_entries;
                // Not documented: the outputs are taken to keep the levels they had, so that
                // entering the mode moves no line. Logged in the README.
                chip.latch = pins();
            }
            chip.direction = static_cast<std::uint8_t>(value & 0xFF);
            chip.bitmode = mode;
            // Back in UART mode the lines are the UART's again: the modem-control state.
            if (mode == BITMODE_RESET) set_lines(chip.uart_rts, chip.uart_dtr);
            return 0;
        }
        case SIO_READ_PINS:
            if (!in || length < 1) return -1;
            reply[0] = pins();
            return 1;
        case SIO_READ_EEPROM:
            if (!in || length < 2 || index >= EEPROM_WORDS) return -1;
            reply[0] = static_cast<std::uint8_t>(chip.eeprom[index] & 0xFF);
            reply[1] = static_cast<std::uint8_t>(chip.eeprom[index] >> 8);
            return 2;
        case SIO_WRITE_EEPROM:
        case SIO_ERASE_EEPROM:
            chip_note_unknown("EEPROM write", request, value, index);
            return -1;
        default:
            chip_note_unknown("vendor", request, value, index);
            return -1;
    }
}

int chip_take_out(const std::uint8_t* data, int count) {
    if (chip.bitmode != BITMODE_SYNCBB) {
        return count;  // the UART sends them on TXD, which nothing reads
    }
    int taken = 0;
    // Each byte needs room for the sample read before it is driven.
    while (taken < count && static_cast<int>(chip.rx.size()) < CHIP_RX_FIFO && !chip.unplugged) {
        const std::uint8_t sample = pins();
        chip.rx.push_back(sample);
        if (chip.rts) {
            ++chip.bitbang_samples_rts_asserted;
            chip.sampled_since_edge = true;
        } else {
            ++chip.bitbang_samples_rts_deasserted;
        }
        drive_latch(data[taken++]);
    }
    return taken;
}

int chip_in_waiting() { return static_cast<int>(chip.rx.size()); }
int chip_latency_ms() { return chip.latency_ms; }

int chip_give_in(std::uint8_t* packet, int most) {
    packet[0] = modem_status();
    packet[1] = LINE_TRANSMITTER_EMPTY;
    int count = static_cast<int>(chip.rx.size());
    if (count > most) count = most;
    std::memcpy(packet + CHIP_STATUS_BYTES, chip.rx.data(), static_cast<std::size_t>(count));
    chip.rx.erase(chip.rx.begin(), chip.rx.begin() + count);
    return CHIP_STATUS_BYTES + count;
}

bool chip_unplugged() { return chip.unplugged; }

void chip_write_report_lines(std::FILE* file) {
    if (chip.rts && !chip.sampled_since_edge) ++chip.unsampled_edges;
    std::fprintf(file,
                 "pulses %ld\nrts_changes %ld\nrts_at_exit %d\ndtr_at_exit %d\n"
                 "dtr_changes %ld\ndtr_changes_in_bitbang %ld\n"
                 "status_requests %ld\nstatus_requests_rts_low %ld\n"
                 "bitbang_bytes %ld\nbitbang_samples_rts_asserted %ld\n"
                 "bitbang_samples_rts_deasserted %ld\nunsampled_pulses %ld\n"
                 "bitmode_changes %ld\nsyncbb_entries %ld\nbitmode_at_exit %d\n"
                 "txd_low_bytes %ld\nlatency_ms %d\nbaud_value %u\nbaud_index %u\n"
                 "unknown_requests %ld\npurges %ld\nunplugged %d\n",
                 chip.edges, chip.rts_changes, chip.rts ? 1 : 0, chip.dtr ? 1 : 0, chip.dtr_changes,
                 chip.dtr_changes_in_bitbang, chip.status_requests, chip.status_requests_rts_low,
                 chip.bitbang_samples_rts_asserted + chip.bitbang_samples_rts_deasserted,
                 chip.bitbang_samples_rts_asserted, chip.bitbang_samples_rts_deasserted,
                 chip.unsampled_edges, chip.bitmode_changes, chip.syncbb_entries, chip.bitmode,
                 chip.txd_low_bytes, chip.latency_ms, chip.baud_value, chip.baud_index,
                 chip.unknown_requests, chip.purges, chip.unplugged ? 1 : 0);
}

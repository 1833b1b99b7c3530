#include "emulator/ftdi/ftdi_chip.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulator/frame_series.h"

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
constexpr std::uint8_t ALL_PINS = 0xFF;
constexpr std::uint8_t UART_PINS = PIN_TXD | PIN_RXD | PIN_RTS | PIN_CTS;

// The first status byte: CTS, DSR, RI, DCD in its high nibble; the low nibble is always 1.
// The second: THRE | TEMT, the transmitter empty, which ftdi_sio waits for at close.
constexpr std::uint8_t STATUS_CTS = 0x10;
constexpr std::uint8_t STATUS_DSR = 0x20;
constexpr std::uint8_t STATUS_RI = 0x40;
constexpr std::uint8_t STATUS_DCD = 0x80;
constexpr std::uint8_t STATUS_LOW_NIBBLE = 0x01;
constexpr std::uint8_t LINE_TRANSMITTER_EMPTY = 0x60;

constexpr int MAX_CHANNELS = 2;
constexpr int EEPROM_WORDS = 1024;  // the largest: an FT-X's 2 KiB MTP memory
constexpr int REQUEST_CODES = 256;
constexpr int MOST_LOGGED_REQUESTS = 400;
constexpr int MOST_DTR_RECORDS = 200;

// Bus speeds, FIFOs and pins from FTDI's datasheets; product strings as shipped.
const ChipModel MODELS[] = {
    {"FT232R", 0x6001, 0x0600, false, 1, 256, 128, "FT232R USB UART", ALL_PINS},
    {"FT2232H", 0x6010, 0x0700, true, 2, 4096, 4096, "Dual RS232-HS", ALL_PINS},
    {"FT232H", 0x6014, 0x0900, true, 1, 1024, 1024, "Single-RS232-HS", ALL_PINS},
    {"FT230X", 0x6015, 0x1000, false, 1, 512, 512, "FT230X Basic UART", UART_PINS},
    {"FT231X", 0x6015, 0x1000, false, 1, 512, 512, "FT231X USB UART", ALL_PINS},
};
const char* const KIND_NAMES[] = {"ft232r", "ft2232h", "ft232h", "ft230x", "ft231x"};

// One channel's UART or bit-bang engine and its lines.
struct Channel {
    // Line states, true when asserted; and the modem-control state the UART drives them with
    // when not in bit-bang.
    bool rts = false;
    bool dtr = false;
    bool uart_rts = false;
    bool uart_dtr = false;
    int bitmode = BITMODE_RESET;
    std::uint8_t direction = 0;  // 1: output, in bit-bang
    std::uint8_t latch = 0xFF;   // the output pins, in bit-bang
    int latency_ms = CHIP_DEFAULT_LATENCY_MS;
    std::uint16_t baud_value = 0;
    std::uint16_t baud_index = 0;
    std::vector<std::uint8_t> rx;  // chip to host
};

struct DtrRecord {
    int level;
    int bitmode;
    long long transfers;
    long bitbang_bytes;
    long long microseconds;
};

struct LoggedRequest {
    bool refused;
    int request;
    int value;
    int index;
    long occurrence;
    long long transfers;
    long bitbang_bytes;
};

struct Chip {
    ChipSettings settings;
    const ChipModel* model = &MODELS[0];
    int packet = CHIP_FULL_SPEED_PACKET;
    Channel channels[MAX_CHANNELS];
    std::vector<char> stream;
    int lines = STATUS_CTS;  // which inputs carry the bit; 0: rotate
    int present = 0;         // the bit the device shows now
    long edges = 0;          // RTS edges into the asserted state
    long stream_origin = 0;
    bool sampled_since_edge = false;
    bool unplugged = false;
    bool stopped = false;
    bool dropped = false, repeated = false;
    std::uint16_t eeprom[EEPROM_WORDS];
    int eeprom_words = 64;
    long long transfers = 0;
    long long started_ns = 0;
    long occurrences[REQUEST_CODES] = {};
    // Report: of the channel the device is on.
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
    long other_channel_requests = 0;
    long refused_requests = 0;
    long dropped_samples = 0, repeated_samples = 0;
    std::vector<DtrRecord> dtr_record;
    std::vector<LoggedRequest> request_log;
};

Chip chip;

long long now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

Channel& wired() { return chip.channels[chip.settings.port]; }
bool is_wired(const Channel& c) { return &c == &wired(); }

int data_lines() {
    static const int rotation[] = {STATUS_CTS, STATUS_DSR, STATUS_RI, STATUS_DCD};
    return chip.lines != 0 ? chip.lines : rotation[chip.edges % 4];
}

// The inputs as the modem-status byte has them: the device's on the wired channel, and only on
// the pins the package has; nothing asserted elsewhere.
std::uint8_t modem_status(const Channel& c) {
    const bool showing = chip.present && (c.rts || !chip.settings.bit_while_rts);
    int asserted = is_wired(c) && showing ? data_lines() : 0;
    const std::uint8_t pins = chip.model->pins;
    if (!(pins & PIN_CTS)) asserted &= ~STATUS_CTS;
    if (!(pins & PIN_DSR)) asserted &= ~STATUS_DSR;
    if (!(pins & PIN_DCD)) asserted &= ~STATUS_DCD;
    if (!(pins & PIN_RI)) asserted &= ~STATUS_RI;
    return static_cast<std::uint8_t>(asserted | STATUS_LOW_NIBBLE);
}

// The pins: outputs from the latch in bit-bang, else from the UART's own state; inputs from the
// device, low when asserted. A pin the package lacks reads low (taken as the model has it).
std::uint8_t pins(const Channel& c) {
    const std::uint8_t status = modem_status(c);
    std::uint8_t inputs = PIN_RXD;  // RXD idles high: nothing drives it
    if (!(status & STATUS_CTS)) inputs |= PIN_CTS;
    if (!(status & STATUS_DSR)) inputs |= PIN_DSR;
    if (!(status & STATUS_DCD)) inputs |= PIN_DCD;
    if (!(status & STATUS_RI)) inputs |= PIN_RI;
    std::uint8_t outputs = PIN_TXD;
    if (!c.rts) outputs |= PIN_RTS;
    if (!c.dtr) outputs |= PIN_DTR;
    const std::uint8_t out_mask =
        c.bitmode == BITMODE_RESET ? (PIN_TXD | PIN_RTS | PIN_DTR) : c.direction;
    if (c.bitmode != BITMODE_RESET) outputs = c.latch;
    return static_cast<std::uint8_t>(((outputs & out_mask) | (inputs & ~out_mask)) &
                                     chip.model->pins);
}

long bitbang_bytes() {
    return chip.bitbang_samples_rts_asserted + chip.bitbang_samples_rts_deasserted;
}

void touch(const char* path) {
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "w")) std::fclose(file);
}

// The capture device's side of a change of RTS and DTR on a channel.
void set_lines(Channel& c, bool rts, bool dtr) {
    const bool on_device = is_wired(c);
    if (dtr != c.dtr) {
        c.dtr = dtr;
        if (on_device) {
            ++chip.dtr_changes;
            if (c.bitmode != BITMODE_RESET) ++chip.dtr_changes_in_bitbang;
            if (dtr) chip.stream_origin = chip.edges;  // a new open: the device starts over
            if (chip.dtr_record.size() < MOST_DTR_RECORDS) {
                chip.dtr_record.push_back({dtr ? 1 : 0, c.bitmode, chip.transfers, bitbang_bytes(),
                                           (now_ns() - chip.started_ns) / 1000});
            }
        }
    }
    if (rts == c.rts) return;
    c.rts = rts;
    if (!on_device) return;
    ++chip.rts_changes;
    if (!rts) return;
    if (chip.edges > 0 && !chip.sampled_since_edge) ++chip.unsampled_edges;
    ++chip.edges;
    chip.sampled_since_edge = false;
    const long next = chip.edges - 1 - chip.stream_origin;
    chip.present = series_bit(chip.stream.data(), static_cast<long>(chip.stream.size()), next,
                              chip.settings.frames, chip.settings.tail);
    if (chip.edges == chip.settings.mark_at) touch(chip.settings.mark);
    if (chip.edges == chip.settings.unplug_at) chip.unplugged = true;
    if (chip.edges == chip.settings.stop_at) chip.stopped = true;
}

// In bit-bang the pins are RTS# and DTR#: low is asserted. A DTR pin the package lacks drives
// nothing.
void drive_latch(Channel& c, std::uint8_t value) {
    c.latch = value;
    const std::uint8_t driven = c.direction & chip.model->pins;
    const bool rts = (driven & PIN_RTS) ? !(value & PIN_RTS) : c.rts;
    const bool dtr = (driven & PIN_DTR) ? !(value & PIN_DTR) : c.dtr;
    if ((driven & PIN_TXD) && !(value & PIN_TXD) && is_wired(c)) ++chip.txd_low_bytes;
    set_lines(c, rts, dtr);
}

void load_stream(const char* path) {
    if (path == nullptr) return;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "emulated FTDI: cannot read %s\n", path);
        std::exit(2);
    }
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '0' || c == '1') chip.stream.push_back(static_cast<char>(c - '0'));
    }
    std::fclose(file);
}

// FTDI's checksum over words [0, last) with words [skip_from, skip_to) left out, in word `last`.
void seal_eeprom(int last, int skip_from, int skip_to) {
    std::uint16_t checksum = 0xAAAA;
    for (int i = 0; i < last; ++i) {
        if (i >= skip_from && i < skip_to) continue;
        checksum ^= chip.eeprom[i];
        checksum = static_cast<std::uint16_t>((checksum << 1) | (checksum >> 15));
    }
    chip.eeprom[last] = checksum;
}

// Writes `text` as a string descriptor at byte `at` of the EEPROM; returns its length in bytes.
int put_string(int at, const char* text) {
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(chip.eeprom);
    int size = 2;
    for (const char* c = text; *c != '\0'; ++c) {
        bytes[at + size++] = static_cast<std::uint8_t>(*c);
        bytes[at + size++] = 0;
    }
    bytes[at] = static_cast<std::uint8_t>(size);
    bytes[at + 1] = 3;
    return size;
}

// A plain image with a sound checksum (in the last word, as FTDI's tools compute it), so that an
// EEPROM decoder accepts it. ftdi_sio reads only the CBUS word (0x0A): no pin is a GPIO here.
// An FT-X keeps its strings in its MTP memory from byte 0xA0, with pointers at bytes 0x0E to
// 0x13; its user area (words 0x12 to 0x3F) is outside the checksum, which is in word 0x7F.
void factory_eeprom() {
    std::memset(chip.eeprom, 0, sizeof chip.eeprom);
    chip.eeprom[1] = 0x0403;
    chip.eeprom[2] = chip.model->product_id;
    chip.eeprom[3] = chip.model->bcd_device;
    chip.eeprom[4] = 0x2DA0;  // bus powered, remote wake-up; 90 mA
    if (chip.model->bcd_device == 0x1000) {
        chip.eeprom_words = EEPROM_WORDS;
        int at = 0xA0;
        const char* strings[] = {"FTDI", chip_product(), "EMU0CAP1"};
        for (int i = 0; i < 3; ++i) {
            const int size = put_string(at, strings[i]);
            chip.eeprom[7 + i] = static_cast<std::uint16_t>(at | (size << 8));
            at += size;
        }
        seal_eeprom(0x7F, 0x12, 0x40);
    } else {
        chip.eeprom_words = chip.model->high_speed ? 128 : 64;
        seal_eeprom(chip.eeprom_words - 1, 0, 0);
    }
}

void note_dtr_at_power_up() {
    chip.dtr_record.clear();
    chip.started_ns = now_ns();
}

// The channel a request is for: wIndex's low byte names the port on a chip with two (1 or 0 A,
// 2 B); a one-channel chip has only its own.
Channel* channel_of(std::uint16_t index) {
    if (chip.model->channels == 1) return &chip.channels[0];
    const int port = index & 0xFF;
    if (port > chip.model->channels) return nullptr;
    return &chip.channels[port == 0 ? 0 : port - 1];
}

bool refused(int request) {
    const long occurrence = ++chip.occurrences[request & 0xFF];
    if (request != chip.settings.refuse_request) return false;
    return chip.settings.refuse_occurrence == 0 || occurrence == chip.settings.refuse_occurrence;
}

void log_request(bool refused, int request, int value, int index) {
    if (chip.request_log.size() >= MOST_LOGGED_REQUESTS) return;
    chip.request_log.push_back({refused, request, value, index, chip.occurrences[request & 0xFF],
                                chip.transfers, bitbang_bytes()});
}

// A sample of the pins into the channel's chip FIFO, with the faults set for the device's pulse.
void store_sample(Channel& c) {
    const std::uint8_t sample = pins(c);
    if (!is_wired(c)) {
        c.rx.push_back(sample);
        return;
    }
    const bool of_pulse = c.rts && !chip.sampled_since_edge;
    if (c.rts) {
        ++chip.bitbang_samples_rts_asserted;
        chip.sampled_since_edge = true;
    } else {
        ++chip.bitbang_samples_rts_deasserted;
    }
    if (of_pulse && chip.edges == chip.settings.drop_at && !chip.dropped) {
        chip.dropped = true;
        ++chip.dropped_samples;
        return;
    }
    c.rx.push_back(sample);
    if (of_pulse && chip.edges == chip.settings.repeat_at && !chip.repeated) {
        chip.repeated = true;
        ++chip.repeated_samples;
        c.rx.push_back(sample);
    }
}

}  // namespace

const ChipModel& chip_model(ChipKind kind) { return MODELS[kind]; }

bool chip_kind_named(const char* name, ChipKind* kind) {
    for (int i = 0; i < static_cast<int>(sizeof KIND_NAMES / sizeof KIND_NAMES[0]); ++i) {
        if (std::strcmp(name, KIND_NAMES[i]) == 0) {
            *kind = static_cast<ChipKind>(i);
            return true;
        }
    }
    return false;
}

void chip_start(const ChipSettings& settings) {
    chip = Chip{};
    chip.settings = settings;
    chip.model = &MODELS[settings.kind];
    if (chip.settings.port < 0 || chip.settings.port >= chip.model->channels) {
        chip.settings.port = 0;
    }
    chip.packet = chip.model->high_speed && !settings.full_speed ? CHIP_HIGH_SPEED_PACKET
                                                                 : CHIP_FULL_SPEED_PACKET;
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
    note_dtr_at_power_up();
}

const ChipModel& chip_this_model() { return *chip.model; }

const char* chip_product() {
    return chip.settings.product != nullptr ? chip.settings.product : chip.model->product;
}

int chip_packet_bytes() { return chip.packet; }

void chip_note_unknown(const char* what, int request, int value, int index) {
    ++chip.unknown_requests;
    std::fprintf(stderr, "emulated %s: unknown %s request 0x%02x value 0x%04x index 0x%04x\n",
                 chip.model->name, what, request, value, index);
}

int chip_vendor_request(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint16_t length, std::uint8_t* reply) {
    const bool in = (request_type & 0x80) != 0;
    if (refused(request)) {
        ++chip.refused_requests;
        log_request(true, request, value, index);
        return -1;
    }
    log_request(false, request, value, index);
    const bool eeprom =
        request == SIO_READ_EEPROM || request == SIO_WRITE_EEPROM || request == SIO_ERASE_EEPROM;
    Channel* c = eeprom ? &chip.channels[0] : channel_of(index);
    if (c == nullptr) {
        chip_note_unknown("port", request, value, index);
        return -1;
    }
    if (!eeprom && !is_wired(*c)) ++chip.other_channel_requests;
    switch (request) {
        case SIO_RESET:
            if (value != 0) {
                ++chip.purges;  // 1: purge RX, 2: purge TX
            } else if (chip.settings.reset_drops_lines) {
                c->uart_rts = c->uart_dtr = false;
                if (c->bitmode == BITMODE_RESET) set_lines(*c, false, false);
            }
            if (value == 0 || value == 1) c->rx.clear();
            return 0;
        case SIO_MODEM_CTRL:
            if (value & 0x0100) c->uart_dtr = (value & 0x01) != 0;
            if (value & 0x0200) c->uart_rts = (value & 0x02) != 0;
            // In bit-bang the pins follow the latch; the UART's state waits for UART mode.
            if (c->bitmode == BITMODE_RESET) set_lines(*c, c->uart_rts, c->uart_dtr);
            return 0;
        case SIO_SET_FLOW_CTRL:
        case SIO_SET_DATA:
        case SIO_SET_EVENT_CHAR:
        case SIO_SET_ERROR_CHAR:
            return 0;
        case SIO_SET_BAUDRATE:
            c->baud_value = value;
            c->baud_index = index;
            return 0;
        case SIO_GET_MODEM_STATUS:
            if (!in || length < 1) return -1;
            if (is_wired(*c)) {
                ++chip.status_requests;
                if (!c->rts) ++chip.status_requests_rts_low;
                if (c->rts) chip.sampled_since_edge = true;
            }
            reply[0] = modem_status(*c);
            reply[1] = LINE_TRANSMITTER_EMPTY;
            return length < 2 ? length : 2;
        case SIO_SET_LATENCY_TIMER:
            if (value < 1 || value > 255) return -1;
            c->latency_ms = value;
            return 0;
        case SIO_GET_LATENCY_TIMER:
            if (!in || length < 1) return -1;
            reply[0] = static_cast<std::uint8_t>(c->latency_ms);
            return 1;
        case SIO_SET_BITMODE: {
            const int mode = value >> 8;
            if (mode != BITMODE_RESET && mode != BITMODE_SYNCBB) {
                chip_note_unknown("bit mode", request, value, index);
                return -1;
            }
            const bool entering = mode == BITMODE_SYNCBB && c->bitmode != BITMODE_SYNCBB;
            if (mode != c->bitmode && is_wired(*c)) ++chip.bitmode_changes;
            if (entering) {
                if (is_wired(*c)) ++chip.syncbb_entries;
                // Not documented: by default the outputs keep the levels they had, so that
                // entering the mode moves no line. Logged in docs/adapters.md.
                c->latch = chip.settings.latch_at_entry < 0
                               ? pins(*c)
                               : static_cast<std::uint8_t>(chip.settings.latch_at_entry);
            }
            c->direction = static_cast<std::uint8_t>(value & 0xFF);
            c->bitmode = mode;
            if (entering) drive_latch(*c, c->latch);
            // Back in UART mode the lines are the UART's again: the modem-control state.
            if (mode == BITMODE_RESET) set_lines(*c, c->uart_rts, c->uart_dtr);
            return 0;
        }
        case SIO_READ_PINS:
            if (!in || length < 1) return -1;
            reply[0] = pins(*c);
            return 1;
        case SIO_READ_EEPROM:
            if (!in || length < 2 || index >= chip.eeprom_words) return -1;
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

int chip_take_out(int channel, const std::uint8_t* data, int count) {
    Channel& c = chip.channels[channel];
    if (chip.stopped) return 0;
    if (c.bitmode != BITMODE_SYNCBB) {
        return count;  // the UART sends them on TXD, which nothing reads
    }
    int taken = 0;
    // Each byte needs room for the sample read before it is driven.
    while (taken < count && static_cast<int>(c.rx.size()) < chip.model->rx_fifo &&
           !chip.unplugged && !chip.stopped) {
        store_sample(c);
        drive_latch(c, data[taken++]);
    }
    return taken;
}

int chip_in_waiting(int channel) { return static_cast<int>(chip.channels[channel].rx.size()); }
int chip_latency_ms(int channel) { return chip.channels[channel].latency_ms; }
bool chip_answering() { return !chip.stopped; }

int chip_give_in(int channel, std::uint8_t* packet) {
    Channel& c = chip.channels[channel];
    packet[0] = modem_status(c);
    packet[1] = LINE_TRANSMITTER_EMPTY;
    int count = static_cast<int>(c.rx.size());
    const int most = chip.packet - CHIP_STATUS_BYTES;
    if (count > most) count = most;
    std::memcpy(packet + CHIP_STATUS_BYTES, c.rx.data(), static_cast<std::size_t>(count));
    c.rx.erase(c.rx.begin(), c.rx.begin() + count);
    return CHIP_STATUS_BYTES + count;
}

void chip_count_transfer() { ++chip.transfers; }

bool chip_unplugged() { return chip.unplugged; }

void chip_write_report_lines(std::FILE* file) {
    const Channel& c = wired();
    if (c.rts && !chip.sampled_since_edge) ++chip.unsampled_edges;
    std::fprintf(file,
                 "pulses %ld\nrts_changes %ld\nrts_at_exit %d\ndtr_at_exit %d\n"
                 "dtr_changes %ld\ndtr_changes_in_bitbang %ld\n"
                 "status_requests %ld\nstatus_requests_rts_low %ld\n"
                 "bitbang_bytes %ld\nbitbang_samples_rts_asserted %ld\n"
                 "bitbang_samples_rts_deasserted %ld\nunsampled_pulses %ld\n"
                 "bitmode_changes %ld\nsyncbb_entries %ld\nbitmode_at_exit %d\n"
                 "txd_low_bytes %ld\nlatency_ms %d\nbaud_value %u\nbaud_index %u\n"
                 "unknown_requests %ld\npurges %ld\nunplugged %d\n",
                 chip.edges, chip.rts_changes, c.rts ? 1 : 0, c.dtr ? 1 : 0, chip.dtr_changes,
                 chip.dtr_changes_in_bitbang, chip.status_requests, chip.status_requests_rts_low,
                 bitbang_bytes(), chip.bitbang_samples_rts_asserted,
                 chip.bitbang_samples_rts_deasserted, chip.unsampled_edges, chip.bitmode_changes,
                 chip.syncbb_entries, c.bitmode, chip.txd_low_bytes, c.latency_ms, c.baud_value,
                 c.baud_index, chip.unknown_requests, chip.purges, chip.unplugged ? 1 : 0);
    std::fprintf(file,
                 "packet_bytes %d\nport %d\nother_channel_requests %ld\nrefused_requests %ld\n"
                 "dropped_samples %ld\nrepeated_samples %ld\nstopped %d\ntransfers %lld\n",
                 chip.packet, chip.settings.port, chip.other_channel_requests,
                 chip.refused_requests, chip.dropped_samples, chip.repeated_samples,
                 chip.stopped ? 1 : 0, chip.transfers);
    // Every change of DTR on the device's channel: level, bit mode, transfers so far and bit-bang
    // bytes before it, microseconds from power-up.
    for (const DtrRecord& r : chip.dtr_record) {
        std::fprintf(file, "dtr %d %d %lld %ld %lld\n", r.level, r.bitmode, r.transfers,
                     r.bitbang_bytes, r.microseconds);
    }
    // The first vendor requests: code, value, index, its occurrence, the transfers (this one
    // included) and bit-bang bytes before it, 1 if it was refused.
    for (const LoggedRequest& r : chip.request_log) {
        std::fprintf(file, "request %d %d %d %ld %lld %ld %d\n", r.request, r.value, r.index,
                     r.occurrence, r.transfers, r.bitbang_bytes, r.refused ? 1 : 0);
    }
}

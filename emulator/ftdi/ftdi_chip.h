#pragma once

#include <cstdint>
#include <cstdio>

// An FTDI USB UART as the host sees it through its vendor requests and its bulk endpoints, with
// the capture device wired to the RS-232 lines of one of its channels: an FT232R, a high-speed
// FT2232H (channels A and B) or FT232H, or an FT-X (FT230X, FT231X). UART mode: modem-control
// requests move RTS and DTR, and the modem status (request and the two bytes that open every
// bulk-IN packet) reports CTS, DSR, RI and DCD. Synchronous bit-bang: each byte taken from the
// host is preceded by a read of the pins into the chip FIFO, then driven onto the pins; a byte is
// taken only when there is room for its sample. Pins: D0 TXD, D1 RXD, D2 RTS#, D3 CTS#, D4 DTR#,
// D5 DSR#, D6 DCD#, D7 RI#, all active low; an FT230X has only D0 to D3.
//
// On each edge of RTS into its asserted state the capture device presents its next bit.

enum ChipKind { CHIP_FT232R, CHIP_FT2232H, CHIP_FT232H, CHIP_FT230X, CHIP_FT231X };

struct ChipSettings {
    ChipKind kind = CHIP_FT232R;
    bool full_speed = false;        // a high-speed chip on a full-speed port: 64-byte packets
    int port = 0;                   // the channel the device is wired to: 0 A, 1 B
    const char* product = nullptr;  // the product string, when not the chip's as shipped
    const char* stream = nullptr;   // file of '0' and '1' characters
    int tail = 0;                   // level once the stream is used up
    long frames = 1;                // frames in all (frame_series.h); 0 without end
    const char* lines = "cts";      // cts, dsr, ri, dcd, all or rotate
    bool bit_while_rts = false;     // the device shows its bit only while RTS is asserted
    long unplug_at = -1;            // RTS edge after which the chip is gone from the bus
    long mark_at = -1;              // RTS edge at which `mark` is created
    const char* mark = nullptr;
    // The bit-bang output latch on entering the mode: -1 keeps the levels the pins had, else
    // this byte.
    int latch_at_entry = -1;
    bool reset_drops_lines = false;  // the SIO reset deasserts DTR and RTS
    // Faults. In synchronous bit-bang, the sample of pulse `drop_at` is lost, or that of
    // `repeat_at` is stored twice; from pulse `stop_at` no bulk transfer completes.
    long drop_at = -1;
    long repeat_at = -1;
    long stop_at = -1;
    // Vendor request `refuse_request` is stalled: its `refuse_occurrence`-th time (1 the first,
    // counted from power-up), or every time with 0.
    int refuse_request = -1;
    long refuse_occurrence = 0;
};

struct ChipModel {
    const char* name;
    std::uint16_t product_id;
    std::uint16_t bcd_device;
    bool high_speed;
    int channels;
    int rx_fifo;  // chip to host, per channel
    int tx_fifo;  // host to chip
    const char* product;
    std::uint8_t pins;  // the pins the package has
};

constexpr int CHIP_STATUS_BYTES = 2;
constexpr int CHIP_FULL_SPEED_PACKET = 64;
constexpr int CHIP_HIGH_SPEED_PACKET = 512;
constexpr int CHIP_DEFAULT_LATENCY_MS = 16;
constexpr int CHIP_MAX_PACKET = CHIP_HIGH_SPEED_PACKET;

const ChipModel& chip_model(ChipKind kind);
// The kind named on the command line (ft232r, ft2232h, ft232h, ft230x, ft231x); false if none.
bool chip_kind_named(const char* name, ChipKind* kind);

void chip_start(const ChipSettings& settings);
const ChipModel& chip_this_model();
const char* chip_product();
// Bulk packets of this chip on its bus: 64 at full speed, 512 at high speed.
int chip_packet_bytes();

// A vendor request on endpoint 0. Returns the number of bytes answered into `reply` (IN
// requests), 0 for an OUT request, or -1 to stall it.
int chip_vendor_request(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint16_t length, std::uint8_t* reply);

// Bytes from a bulk-OUT packet offered to `channel`: returns how many it took. In bit-bang mode
// they are clocked out as far as the chip FIFO has room for samples.
int chip_take_out(int channel, const std::uint8_t* data, int count);

// Bytes waiting for the host in the channel's chip FIFO.
int chip_in_waiting(int channel);
int chip_latency_ms(int channel);
// False once the chip has stopped answering on its bulk endpoints.
bool chip_answering();

// One bulk-IN packet: the two status bytes and up to a packet's worth of waiting bytes. Makes
// room in the chip FIFO, so that clocking may go on.
int chip_give_in(int channel, std::uint8_t* packet);

// Each control or bulk-OUT transfer the host is asked for, for the DTR record and the log.
void chip_count_transfer();

// True once the chip has been pulled out (after the RTS edge set for it).
bool chip_unplugged();

// What the chip saw, as "name value ..." lines.
void chip_write_report_lines(std::FILE* file);

// Notes a request the model does not know, for the report.
void chip_note_unknown(const char* what, int request, int value, int index);

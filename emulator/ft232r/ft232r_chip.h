#pragma once

#include <cstdint>
#include <cstdio>

// An FTDI FT232R as the host sees it through its vendor requests and its two bulk endpoints, with
// the capture device wired to its RS-232 lines. UART mode: modem-control requests move RTS and
// DTR, and the modem status (request and the two bytes that open every bulk-IN packet) reports
// CTS, DSR, RI and DCD. Synchronous bit-bang: each byte taken from the host FIFO is preceded by a
// read of the pins into the chip FIFO, then driven onto the pins; a byte is taken only when there
// is room for its sample. Pins: D0 TXD, D1 RXD, D2 RTS#, D3 CTS#, D4 DTR#, D5 DSR#, D6 DCD#,
// D7 RI#, all active low.
//
// On each edge of RTS into its asserted state the capture device presents its next bit.

struct ChipSettings {
    const char* stream = nullptr;  // file of '0' and '1' characters
    int tail = 0;                  // level once the stream is used up
    const char* lines = "cts";     // cts, dsr, ri, dcd, all or rotate
    long unplug_at = -1;           // RTS edge after which the chip is gone from the bus
    long mark_at = -1;             // RTS edge at which `mark` is created
    const char* mark = nullptr;
};

constexpr int CHIP_PACKET_BYTES = 64;  // full speed bulk
constexpr int CHIP_STATUS_BYTES = 2;
constexpr int CHIP_TX_FIFO = 128;  // host to chip
constexpr int CHIP_RX_FIFO = 256;  // chip to host
constexpr int CHIP_DEFAULT_LATENCY_MS = 16;

void chip_start(const ChipSettings& settings);

// A vendor request on endpoint 0. Returns the number of bytes answered into `reply` (IN
// requests), 0 for an OUT request, or -1 to stall it.
int chip_vendor_request(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint16_t length, std::uint8_t* reply);

// Bytes from a bulk-OUT packet offered to the chip: returns how many it took (its FIFO may be
// full). In bit-bang mode they are clocked out as far as the chip FIFO has room for samples.
int chip_take_out(const std::uint8_t* data, int count);

// Bytes waiting for the host in the chip FIFO.
int chip_in_waiting();
int chip_latency_ms();

// One bulk-IN packet: the two status bytes and up to `most` waiting bytes. Makes room in the chip
// FIFO, so that clocking may go on.
int chip_give_in(std::uint8_t* packet, int most);

// True once the chip has been pulled out (after the RTS edge set for it).
bool chip_unplugged();

// What the chip saw, as "name value" lines.
void chip_write_report_lines(std::FILE* file);

// Notes a request the model does not know, for the report.
void chip_note_unknown(const char* what, int request, int value, int index);

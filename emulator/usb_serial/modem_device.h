#pragma once

// The capture device on a USB serial chip's modem lines, and the chip's reports of those lines,
// as every emulated chip in this folder has them. The chips own their requests and their encoding
// of the lines; this keeps what the device shows, when a change may be reported, and the counts.
//
// On each edge of RTS into its asserted state the device presents its next bit on the chosen
// inputs. It either holds the bit until the next rising edge, or shows it only while RTS is
// asserted and an idle level while RTS is low.

#include <cstdio>

// Inputs, asserted when set.
constexpr int MODEM_CTS = 0x01;
constexpr int MODEM_DSR = 0x02;
constexpr int MODEM_RI = 0x04;
constexpr int MODEM_DCD = 0x08;

struct ModemSettings {
    const char* stream = nullptr;  // file of '0' and '1' characters
    int tail = 0;                  // the level once the stream is used up
    long frames = 1;               // frames in all (frame_series.h); 0 without end
    const char* lines = "cts";    // cts, dsr, ri, dcd, all, rotate, or a list to rotate: dsr,ri,dcd
    int idle_while_rts_low = -1;  // -1: holds its bit; 0 or 1: this level while RTS is low
    long unplug_at = -1;          // RTS edge after which the chip is gone from the bus
    long mark_at = -1;            // RTS edge at which `mark` is created
    const char* mark = nullptr;
    long long report_delay_ns = 0;  // a change may be reported this long after it happened
    long late_report_at = -1;       // the change at this RTS edge is reported late ...
    long long late_by_ns = 0;       // ... by this much more, and nothing goes out meanwhile;
    // or, instead, that change is held until the host next moves RTS, and its report
    // goes out then, ahead of the answer to that request: after the host's wait for it,
    // before the next edge.
    bool late_until_rts_moves = false;
    bool late_on_fall = false;  // the late change is the first that a fall of RTS makes
    int late_count = 1;         // so many changes are made late, the first at or after each
    long late_every = 0;        // of late_report_at, late_report_at + late_every, ...
    bool reports = true;        // false for a chip that has no interrupt endpoint
    // The chip refuses (stalls) its live read from this one on (1: every one, from set-up).
    long refuse_live_read_at = -1;
    // The chip refuses the one request for its lines that would raise RTS into this edge, or
    // with refuse_lines_on_fall, the one that would lower it after this edge; RTS stays as it was.
    long refuse_lines_at = -1;
    bool refuse_lines_on_fall = false;
};

void modem_start(const ModemSettings& settings);

// The clock every time below is read from (CLOCK_MONOTONIC unless a test sets its own).
long long modem_now_ns();
void modem_set_clock(long long (*clock)());

// The host moved RTS or DTR (both given as they are now).
void modem_set_lines(bool rts, bool dtr);

// The inputs as the device drives them now, and the same read as a live status read by the host
// (counted as a sample, with RTS asserted or not).
int modem_inputs();
int modem_sample();

// Whether the chip should send a report of its inputs at this poll of its interrupt endpoint: a
// change is reported once it is old enough, and only if the inputs it leads to differ from what
// was last reported. `inputs` gets them; `several` says more than one change went into it.
bool modem_report_due(int* inputs, bool* several);
// The inputs last reported, for a chip that also answers with them.
int modem_reported();

// For the chips that have them: whether this live read of the lines is refused, and whether a
// request setting RTS to `rts` is; each call is one request, counted for the report.
bool modem_live_read_refused();
bool modem_lines_refused(bool rts);

// True while the held late change is due and not yet reported: the chip reports it at once,
// not at its endpoint's next poll.
bool modem_report_now();

bool modem_rts();
bool modem_dtr();
bool modem_unplugged();

// Counts for the report, as "name value" lines.
void modem_write_report(std::FILE* file);
void modem_note_unknown(const char* chip, const char* what, int request, int value, int index);

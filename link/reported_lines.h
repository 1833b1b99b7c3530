#pragma once

// Reading the lines through a driver that answers from its copy of the adapter's last line-state
// report (pl2303, cdc_acm, ch341 and the like): a chip reports a change only when the host next
// polls its interrupt endpoint, so right after an RTS edge the copy is usually the old state.
// Each bit therefore waits, after each edge, for the report of the new state or for a bound; the
// bound is learnt from how late the reports come, and whatever the device's way of using RTS
// cannot explain ends the capture, since a sample may then have been stale.
//
// The logic runs over a LineSource, so that the tests can script the adapter and the driver.

#include "link/frame_capture.h"

// The data inputs, as a LineCopy holds them.
constexpr int LINE_CTS = 0x1;
constexpr int LINE_DSR = 0x2;
constexpr int LINE_RI = 0x4;
constexpr int LINE_DCD = 0x8;
constexpr int ALL_DATA_LINES = LINE_CTS | LINE_DSR | LINE_RI | LINE_DCD;

// The driver's count of reported changes of CTS, DSR and DCD, where it keeps one (TIOCGICOUNT).
// RI is left out: cdc_acm counts the reports that carry RI asserted, not RI's changes.
constexpr int COUNTED_LINES = 3;

struct LineCopy {
    int lines = 0;                     // LINE_* bits as the driver last heard them
    long changes[COUNTED_LINES] = {};  // CTS, DSR, DCD; only when the source is counted
};

enum class WaitEnd {
    WOKE,   // the driver says a line changed (it may have changed back since)
    TIMED,  // the time given passed, or the wait was cut short with no word from the driver
    LOST,   // the port has gone away
};

// How the lines are reached: the tty in the program, a scripted adapter in the tests. Times are
// microseconds on the source's own clock.
struct LineSource {
    void* context;
    bool (*set_rts)(void* context, bool asserted);  // false when the port is lost
    bool (*read)(void* context, LineCopy& copy);    // the driver's copy, at once
    WaitEnd (*wait)(void* context, long long until_us);
    long long (*now_us)(void* context);
    bool counted;         // read fills in the change counts
    bool wake_is_change;  // WOKE means at least one reported change since the wait began
};

// How the device uses RTS, learnt from what the lines do after RTS falls on a 1.
enum class RtsUse { UNKNOWN, HOLDS_BIT, IDLES_WHILE_LOW };

struct ReportedLines {
    int data_lines = ALL_DATA_LINES;  // the inputs that can carry the device's bit
    long long floor_us = 0;           // the least on-time bound, from the endpoint's interval
    long long ceiling_us = 0;         // the most it may grow to
    long long on_time_us = 0;         // a report later than this after its edge is late
    long long slowest_us = 0;         // the latest report so far that came on time
    int reports_timed = 0;            // reports that came on time, so far
    RtsUse use = RtsUse::UNKNOWN;
    int holds_votes = 0;
    int idles_votes = 0;
    LineCopy seen;                 // the copy as last read
    long long last_report_us = 0;  // when the copy last changed
    int silent_bits = 0;           // bits in a row that brought no report
    // Where the bits handed out stand in the protocol, as capture_frame follows it.
    ProtocolPhase protocol;
    long long late_reports = 0;  // for the record: what the hunt shrugged off
    long long unexplained_reports = 0;
    bool stale = false;  // the last PORT_LOST was for a bit of the frame that may have been stale
};

// How long a bit waits for a report that may not come: beyond the on-time bound, so that a late
// report is seen as late rather than taken for the next bit's.
long long reported_wait_us(const ReportedLines& state);

// Sets up the state for a port whose interrupt endpoint is polled every `interval_us` (0: not
// known) and waits for the lines to settle after the open. False when the port is lost.
bool reported_begin(ReportedLines& state, const LineSource& source, int data_lines,
                    int interval_us);

// One clock pulse, as read_bit: 0, 1 or PORT_LOST. When a sample may have been stale: PORT_LOST
// once the frame has begun (after the gap hunt), PORT_RESTART in the gap hunt, and the bit as read
// before it (the idle hunt shrugs it off); `stale` says which PORT_LOST it was. RTS is low when it
// returns.
int reported_read_bit(ReportedLines& state, const LineSource& source);

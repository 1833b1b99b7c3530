#include "link/reported_lines.h"

#include "link/port.h"

namespace {

// A full-speed adapter's interrupt endpoint, where the interval is not known.
constexpr long long ASSUMED_INTERVAL_US = 1000;
// A report follows a change by up to one poll of the endpoint, and the chip may add as much
// again before it reports: the on-time bound is never below two intervals and a margin for the
// host's own scheduling of the report's completion. A millisecond: in the emulated adapters a
// hunt whose reports all came within 0.25 ms was followed by one of 0.65 ms on a quiet machine.
constexpr long long FLOOR_INTERVALS = 2;
constexpr long long FLOOR_MARGIN_US = 1000;
// Before anything is known, four intervals and at least a millisecond.
constexpr long long START_INTERVALS = 4;
constexpr long long START_LEAST_US = 1000;
constexpr long long CEILING_INTERVALS = 8;
// The on-time bound is set from this many reports, at this many times the slowest of them.
constexpr int LEARN_REPORTS = 16;
constexpr long long LATE_FACTOR = 2;
// A bit with no report waits three times the on-time bound, so that a report that comes after
// the bound is most likely still seen in its own bit, as late: one later still, followed by the
// lines going back, is never reported at all.
constexpr long long WAIT_NUMERATOR = 3;
constexpr long long WAIT_DENOMINATOR = 1;
// A wait looks at the copy at least this often, for drivers whose wake-up misses some changes.
constexpr long long SLICES_PER_BOUND = 4;
constexpr long long LEAST_SLICE_US = 50;
// Falls of RTS on a 1 that agree before the device's use of RTS is taken as known.
constexpr int DECIDING_VOTES = 8;
// Reports held back (a busy host, a stalled chip) leave the lines silent, and the bits meanwhile
// read as if they had not changed; when the reports come, they look like the next bits' own, or,
// when the lines are back where they were, never come at all. So this many bits in a row that
// bring no report end a capture: a run of seventeen equal bits, which only bytes of 0x00 or 0xFF
// make (the test card has none; video levels never reach them).
constexpr int SILENT_BITS = 16;
// After the frame's last bit, which no later bit can show late, the lines are watched this many
// waits with RTS low, for a report that should not come.
constexpr long long FINAL_WAITS = 64;
// Windows of waiting, after the open, for the reports of what the device did meanwhile.
constexpr int SETTLE_WINDOWS = 16;

constexpr long long UNKNOWN_LATENCY = -1;

enum class Seen {
    CHANGED,   // one report, on time
    LATE,      // one report, after the on-time bound
    QUIET,     // no report while the bit waited
    TOO_MANY,  // more changes than one report can make
    LOST,
};

long long clamp(long long value, long long least, long long most) {
    return value < least ? least : value > most ? most : value;
}

long long slice_us(const ReportedLines& state) {
    const long long slice = state.on_time_us / SLICES_PER_BOUND;
    return slice > LEAST_SLICE_US ? slice : LEAST_SLICE_US;
}

int counted_line(int index) {
    const int lines[COUNTED_LINES] = {LINE_CTS, LINE_DSR, LINE_DCD};
    return lines[index];
}

// With one report, each counted line has moved once if it changed and not at all if it did not.
bool counts_agree(const ReportedLines& state, const LineCopy& now, int changed) {
    for (int i = 0; i < COUNTED_LINES; ++i) {
        if ((counted_line(i) & state.data_lines) == 0) continue;
        const long moved = now.changes[i] - state.seen.changes[i];
        if (moved != ((changed & counted_line(i)) != 0 ? 1 : 0)) return false;
    }
    return true;
}

// Watches the copy from `start` (just after an edge) until it differs from what was seen, or
// the wait runs out. `latency` is how long after `start` a change was seen.
Seen watch(ReportedLines& state, const LineSource& source, long long start, long long wait_us,
           long long& latency) {
    const long long deadline = start + wait_us;
    long long looked = start;  // the copy was as seen then
    bool woke = false;
    for (;;) {
        LineCopy now;
        if (!source.read(source.context, now)) return Seen::LOST;
        const long long time = source.now_us(source.context);
        const int changed = (now.lines ^ state.seen.lines) & state.data_lines;
        const bool agreed = !source.counted || counts_agree(state, now, changed);
        if (changed != 0 || !agreed) {
            state.seen = now;
            state.last_report_us = time;
            // When this look came long after the last (the process was not run meanwhile), the
            // report is known only to have come after the last look.
            latency = time - looked <= 2 * slice_us(state) ? time - start : looked - start;
            if (!agreed) return Seen::TOO_MANY;
            // It came after `looked`: only when that was past the bound is it surely late.
            return looked - start > state.on_time_us ? Seen::LATE : Seen::CHANGED;
        }
        // The driver woke us for a change that is no longer there: it changed back.
        if (woke && source.wake_is_change) return Seen::TOO_MANY;
        if (time >= deadline) return Seen::QUIET;
        looked = time;
        const long long until =
            time + slice_us(state) < deadline ? time + slice_us(state) : deadline;
        const WaitEnd end = source.wait(source.context, until);
        if (end == WaitEnd::LOST) return Seen::LOST;
        woke = end == WaitEnd::WOKE;
    }
}

// A report on time teaches how late reports come.
void learn(ReportedLines& state, long long latency) {
    if (latency == UNKNOWN_LATENCY) return;
    ++state.reports_timed;
    if (latency > state.slowest_us) state.slowest_us = latency;
    if (state.reports_timed >= LEARN_REPORTS) {
        state.on_time_us = clamp(LATE_FACTOR * state.slowest_us, state.floor_us, state.ceiling_us);
    }
}

// While hunting, a doubt costs nothing but a missed start: the bound grows to cover a late
// report, and what the device's use of RTS could not explain sends it back to be learnt.
void forgive(ReportedLines& state, Seen seen, long long latency) {
    if (seen == Seen::LATE) {
        ++state.late_reports;
        if (latency == UNKNOWN_LATENCY) latency = reported_wait_us(state);
        state.on_time_us = clamp(LATE_FACTOR * latency, state.on_time_us, state.ceiling_us);
        if (latency > state.slowest_us) state.slowest_us = latency;
        return;
    }
    ++state.unexplained_reports;
    state.use = RtsUse::UNKNOWN;
    state.holds_votes = 0;
    state.idles_votes = 0;
}

// Reports held back come out together once the host lets them: the first report after a bit
// of the frame that brought none may be the held one, and it is believed only when it comes
// within twice the slowest report so far, without the margin the bound leaves the host.
long long after_silence_us(const ReportedLines& state) {
    if (state.reports_timed < LEARN_REPORTS) return state.on_time_us;
    return clamp(LATE_FACTOR * state.slowest_us, state.floor_us - FLOOR_MARGIN_US,
                 state.on_time_us);
}

void decide(ReportedLines& state) {
    if (state.use != RtsUse::UNKNOWN) return;
    if (state.holds_votes > 0 && state.idles_votes > 0) {
        state.holds_votes = 0;
        state.idles_votes = 0;
    } else if (state.holds_votes >= DECIDING_VOTES) {
        state.use = RtsUse::HOLDS_BIT;
    } else if (state.idles_votes >= DECIDING_VOTES) {
        state.use = RtsUse::IDLES_WHILE_LOW;
    }
}

// After RTS falls on a 1: a device that idles while RTS is low reports its lines going idle, one
// that holds its bit reports nothing. Seen::CHANGED when this agrees with what is known.
Seen after_fall(ReportedLines& state, const LineSource& source, long long& latency) {
    const long long start = source.now_us(source.context);
    const Seen seen = watch(state, source, start, reported_wait_us(state), latency);
    if (seen == Seen::LOST || seen == Seen::TOO_MANY) return seen;
    if (seen == Seen::QUIET) {
        if (state.use == RtsUse::IDLES_WHILE_LOW) {
            latency = reported_wait_us(state);  // the report is overdue by at least that
            return Seen::LATE;
        }
        ++state.holds_votes;
        decide(state);
        return Seen::CHANGED;
    }
    // Lines that move to anything but idle while RTS is low: no device does that.
    if ((state.seen.lines & state.data_lines) != 0) return Seen::TOO_MANY;
    if (state.use == RtsUse::UNKNOWN) {
        ++state.idles_votes;
        decide(state);
    }
    if (seen == Seen::CHANGED) learn(state, latency);
    return seen;
}

// After RTS falls where nothing is to change (a device that holds its bit, or the fall of a 0),
// the copy is looked at once more. A report found now came after its bit's wait and before the
// next edge: it is late, though the next bit would take it for its own. Only a report that has
// reached the driver by then is found: one still waiting for the endpoint's next poll, or one
// that a later report has put back first (the fall of a device that idles while RTS is low,
// through a driver that keeps no counts), goes by unseen.
Seen after_quiet_fall(ReportedLines& state, const LineSource& source) {
    LineCopy now;
    if (!source.read(source.context, now)) return Seen::LOST;
    const int changed = (now.lines ^ state.seen.lines) & state.data_lines;
    const bool agreed = !source.counted || counts_agree(state, now, changed);
    if (changed == 0 && agreed) return Seen::CHANGED;
    state.seen = now;
    state.last_report_us = source.now_us(source.context);
    return agreed ? Seen::LATE : Seen::TOO_MANY;
}

// Its last bit is the frame's last: no later bit can show that report late, so the lines are
// watched once more, with RTS low, for a report that should not come. False when one does.
bool follow_protocol(ReportedLines& state, const LineSource& source, int bit) {
    if (protocol_follow(state.protocol, bit) != BitRole::LAST) return true;
    long long latency = 0;
    const Seen after = watch(state, source, source.now_us(source.context),
                             FINAL_WAITS * reported_wait_us(state), latency);
    state.stale = after != Seen::QUIET && after != Seen::LOST;
    return after == Seen::QUIET;
}

}  // namespace

long long reported_wait_us(const ReportedLines& state) {
    return state.on_time_us * WAIT_NUMERATOR / WAIT_DENOMINATOR;
}

bool reported_begin(ReportedLines& state, const LineSource& source, int data_lines,
                    int interval_us) {
    state = ReportedLines{};
    state.data_lines = data_lines & ALL_DATA_LINES;
    const long long interval = interval_us > 0 ? interval_us : ASSUMED_INTERVAL_US;
    state.floor_us = FLOOR_INTERVALS * interval + FLOOR_MARGIN_US;
    long long start = START_INTERVALS * interval;
    if (start < START_LEAST_US) start = START_LEAST_US;
    if (start < state.floor_us) start = state.floor_us;
    state.on_time_us = start;
    state.ceiling_us =
        CEILING_INTERVALS * interval > 2 * start ? CEILING_INTERVALS * interval : 2 * start;
    if (!source.read(source.context, state.seen)) return false;
    state.last_report_us = source.now_us(source.context);
    // Opening raised RTS and the port lowered it: the reports of what the device did meanwhile
    // come in before the first pulse.
    for (int window = 0; window < SETTLE_WINDOWS; ++window) {
        long long latency = 0;
        const Seen seen =
            watch(state, source, source.now_us(source.context), reported_wait_us(state), latency);
        if (seen == Seen::LOST) return false;
        if (seen == Seen::QUIET) break;
    }
    return true;
}

int reported_read_bit(ReportedLines& state, const LineSource& source) {
    state.stale = false;
    const long long report_before = state.last_report_us;
    if (!source.set_rts(source.context, true)) {
        source.set_rts(source.context, false);
        return PORT_LOST;
    }
    long long latency = 0;
    const Seen rise =
        watch(state, source, source.now_us(source.context), reported_wait_us(state), latency);
    const int sample = state.seen.lines & state.data_lines;
    const bool lowered = source.set_rts(source.context, false);
    if (rise == Seen::LOST || !lowered) return PORT_LOST;
    Seen doubt = Seen::CHANGED;
    long long doubt_latency = 0;
    if (rise == Seen::CHANGED && state.silent_bits > 0 && latency > after_silence_us(state)) {
        doubt = Seen::LATE;
        doubt_latency = latency;
    } else if (rise == Seen::CHANGED) {
        learn(state, latency);
    } else if (rise != Seen::QUIET) {
        doubt = rise;
        doubt_latency = latency;
    }
    if (sample != 0 && state.use != RtsUse::HOLDS_BIT) {
        const Seen fall = after_fall(state, source, latency);
        if (fall == Seen::LOST) return PORT_LOST;
        if (fall != Seen::CHANGED && doubt == Seen::CHANGED) {
            doubt = fall;
            doubt_latency = latency;
        }
    } else {
        const Seen fall = after_quiet_fall(state, source);
        if (fall == Seen::LOST) return PORT_LOST;
        if (fall != Seen::CHANGED && doubt == Seen::CHANGED) {
            doubt = fall;
            doubt_latency = UNKNOWN_LATENCY;
        }
    }
    // Counted in the frame's own bits: the gap and the skipped bits are silent by design.
    const bool silent =
        protocol_in_picture(state.protocol) && state.last_report_us == report_before;
    state.silent_bits = silent ? state.silent_bits + 1 : 0;
    if (doubt == Seen::CHANGED && state.silent_bits >= SILENT_BITS) {
        doubt = Seen::LATE;
        doubt_latency = UNKNOWN_LATENCY;
    }
    if (doubt != Seen::CHANGED) {
        // A sample may have been stale: fatal once the frame has begun; in the gap hunt, after
        // the idle hunt's run of ones, the hunt starts again; before that it costs nothing.
        if (!protocol_hunting(state.protocol)) {
            state.stale = true;
            return PORT_LOST;
        }
        forgive(state, doubt, doubt_latency);
        if (state.protocol.picture_may_have_begun) {
            protocol_restart(state.protocol);
            return PORT_RESTART;
        }
    }
    const int bit = sample != 0 ? 1 : 0;
    return follow_protocol(state, source, bit) ? bit : PORT_LOST;
}

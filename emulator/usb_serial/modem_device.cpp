#include "emulator/usb_serial/modem_device.h"

#include <time.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "emulator/frame_series.h"

namespace {

// A change of the inputs not yet reported: when it happened, what it led to, and whether it is
// the one made late on purpose, and by how much (0 for every other), or held until RTS moves
// (and then reported alone, before the change the move makes).
struct Change {
    long long at_ns;
    int inputs;
    bool late;
    long long late_by_ns;
    bool held;
    bool released;
};

struct Device {
    ModemSettings settings;
    std::vector<char> stream;
    int lines = MODEM_CTS;      // 0: rotate
    std::vector<int> rotation;  // the lines taken in turn, one a bit
    bool rts = false;
    bool dtr = false;
    int present = 0;  // the bit presented at the last rising edge
    long edges = 0;
    long stream_origin = 0;
    bool sampled_since_edge = false;
    bool unplugged = false;
    // The late reports: how many changes were made late; of the first, the edge of its change
    // (-1 until it is made), when the change was, how long RTS then stood, and when the report
    // went out, from the change (-1: not yet); and whether it is to go out at once, ahead of the
    // answer to the request that moved RTS.
    int late_made = 0;
    long late_change_edge = -1;
    long long late_change_ns = -1;
    long long late_stood_ns = -1;
    long long late_out_ns = -1;
    bool report_now = false;
    bool holding = false;  // from the move that sent it to the next, every change is held too
    int last_inputs = 0;   // as last recorded in `pending`, or reported
    int reported = 0;
    std::deque<Change> pending;
    // Report.
    long rts_changes = 0;
    long dtr_changes = 0;
    long status_requests = 0;
    long status_requests_rts_low = 0;
    long unsampled_edges = 0;
    long line_changes = 0;
    long reports = 0;
    long reports_of_several = 0;
    long changes_not_reported = 0;
    long late_reports = 0;
    long live_read_requests = 0;
    long live_reads_refused = 0;
    long lines_requests_refused = 0;
    long long latency_max_ns = 0;
    long long latency_total_ns = 0;
    long unknown_requests = 0;
};

Device device;

long long monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long (*clock_source)() = monotonic_ns;

int data_lines() {
    if (device.lines != 0) return device.lines;
    return device.rotation[static_cast<std::size_t>(device.edges) % device.rotation.size()];
}

int shown_bit() {
    if (!device.rts && device.settings.idle_while_rts_low >= 0) {
        return device.settings.idle_while_rts_low;
    }
    return device.present;
}

void touch(const char* path) {
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "w")) std::fclose(file);
}

void load_stream(const char* path) {
    if (path == nullptr) return;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "emulated adapter: cannot read %s\n", path);
        std::exit(2);
    }
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '0' || c == '1') device.stream.push_back(static_cast<char>(c - '0'));
    }
    std::fclose(file);
}

// A change of the inputs becomes a report to come.
void note_inputs() {
    if (!device.settings.reports) return;
    const int inputs = modem_inputs();
    if (inputs == device.last_inputs) return;
    device.last_inputs = inputs;
    ++device.line_changes;
    Change change{modem_now_ns(), inputs, false, 0, false, false};
    const ModemSettings& s = device.settings;
    if (s.late_report_at >= 0 && device.late_made < s.late_count &&
        device.edges >= s.late_report_at + device.late_made * s.late_every &&
        !(s.late_on_fall && device.rts)) {
        change.late = true;
        change.held = s.late_until_rts_moves;
        change.late_by_ns = change.held ? 0 : s.late_by_ns;
        if (device.late_made++ == 0) {  // the report says how the first fared
            device.late_change_edge = device.edges;
            device.late_change_ns = change.at_ns;
        }
    } else if (device.holding) {
        change.held = true;
    }
    device.pending.push_back(change);
}

long long due_ns(const Change& change) {
    if (change.held) return LLONG_MAX;
    return change.at_ns + device.settings.report_delay_ns + change.late_by_ns;
}

// A held change is due the moment the host moves RTS, before the move itself is taken. What the
// move that sends the late one changes (a device that idles while RTS is low) is held in turn,
// until the next move, so that the late report stands in the host's copy meanwhile: two
// reports in quick succession may leave the copy as it was before the host looks.
void release_held(long long now) {
    bool late = false;
    for (Change& change : device.pending) {
        if (!change.held) continue;
        change.held = false;
        change.released = true;
        change.late_by_ns = now - change.at_ns - device.settings.report_delay_ns;
        device.report_now = true;
        late = late || change.late;
    }
    device.holding = late;
}

}  // namespace

void modem_start(const ModemSettings& settings) {
    device = Device{};
    device.settings = settings;
    load_stream(settings.stream);
    const char* lines = settings.lines != nullptr ? settings.lines : "cts";
    if (std::strcmp(lines, "all") == 0) {
        device.lines = MODEM_CTS | MODEM_DSR | MODEM_RI | MODEM_DCD;
    } else {
        // One line, or a rotation across several ("rotate": all four) with every bit.
        const std::string list = std::strcmp(lines, "rotate") == 0 ? "cts,dsr,ri,dcd" : lines;
        std::size_t at = 0;
        while (at <= list.size()) {
            std::size_t end = list.find(',', at);
            if (end == std::string::npos) end = list.size();
            const std::string name = list.substr(at, end - at);
            device.rotation.push_back(name == "dsr"   ? MODEM_DSR
                                      : name == "ri"  ? MODEM_RI
                                      : name == "dcd" ? MODEM_DCD
                                                      : MODEM_CTS);
            at = end + 1;
        }
        device.lines = device.rotation.size() == 1 ? device.rotation[0] : 0;
    }
    device.last_inputs = device.reported = modem_inputs();
}

long long modem_now_ns() { return clock_source(); }
void modem_set_clock(long long (*clock)()) {
    clock_source = clock != nullptr ? clock : monotonic_ns;
}

void modem_set_lines(bool rts, bool dtr) {
    if (dtr != device.dtr) {
        ++device.dtr_changes;
        device.dtr = dtr;
        if (dtr) device.stream_origin = device.edges;  // a new open: the device starts over
    }
    if (rts != device.rts) {
        const long long now = modem_now_ns();
        if (device.late_change_ns >= 0 && device.late_stood_ns < 0)
            device.late_stood_ns = now - device.late_change_ns;
        release_held(now);
        ++device.rts_changes;
        device.rts = rts;
        if (rts) {
            if (device.edges > 0 && !device.sampled_since_edge) ++device.unsampled_edges;
            ++device.edges;
            device.sampled_since_edge = false;
            const long next = device.edges - 1 - device.stream_origin;
            device.present =
                series_bit(device.stream.data(), static_cast<long>(device.stream.size()), next,
                           device.settings.frames, device.settings.tail);
            if (device.edges == device.settings.mark_at) touch(device.settings.mark);
            if (device.edges == device.settings.unplug_at) device.unplugged = true;
        }
    }
    note_inputs();
}

int modem_inputs() { return shown_bit() ? data_lines() : 0; }

int modem_sample() {
    ++device.status_requests;
    if (device.rts)
        device.sampled_since_edge = true;
    else
        ++device.status_requests_rts_low;
    return modem_inputs();
}

bool modem_report_due(int* inputs, bool* several) {
    const long long now = modem_now_ns();
    // The changes old enough, in order: a late one holds back all after it; a released one goes
    // out with none of them.
    std::size_t ready = 0;
    while (ready < device.pending.size() && due_ns(device.pending[ready]) <= now) {
        if (device.pending[ready++].released) break;
    }
    if (ready == 0) return false;
    const Change last = device.pending[ready - 1];
    bool late = false;
    for (std::size_t i = 0; i < ready; ++i) late = late || device.pending[i].late;
    device.pending.erase(device.pending.begin(), device.pending.begin() + ready);
    device.changes_not_reported += static_cast<long>(ready - 1);
    if (last.inputs == device.reported) {
        ++device.changes_not_reported;  // it went back before it could be reported
        return false;
    }
    device.reported = last.inputs;
    ++device.reports;
    if (ready > 1) ++device.reports_of_several;
    device.report_now = false;
    if (late) {
        ++device.late_reports;
        if (device.late_out_ns < 0) device.late_out_ns = now - device.late_change_ns;
    }
    const long long latency = now - last.at_ns;
    device.latency_total_ns += latency;
    if (latency > device.latency_max_ns) device.latency_max_ns = latency;
    *inputs = last.inputs;
    *several = ready > 1;
    return true;
}

bool modem_live_read_refused() {
    ++device.live_read_requests;
    const long from = device.settings.refuse_live_read_at;
    if (from < 1 || device.live_read_requests < from) return false;
    ++device.live_reads_refused;
    return true;
}

bool modem_lines_refused(bool rts) {
    const ModemSettings& s = device.settings;
    if (s.refuse_lines_at < 0 || device.lines_requests_refused > 0 || rts == device.rts)
        return false;
    const bool refused = s.refuse_lines_on_fall ? !rts && device.edges == s.refuse_lines_at
                                                : rts && device.edges + 1 == s.refuse_lines_at;
    if (refused) ++device.lines_requests_refused;
    return refused;
}

int modem_reported() { return device.reported; }
bool modem_rts() { return device.rts; }
bool modem_dtr() { return device.dtr; }
bool modem_unplugged() { return device.unplugged; }
bool modem_report_now() { return device.report_now; }

void modem_note_unknown(const char* chip, const char* what, int request, int value, int index) {
    ++device.unknown_requests;
    std::fprintf(stderr, "emulated %s: unknown %s request 0x%02x value 0x%04x index 0x%04x\n", chip,
                 what, request, value, index);
}

void modem_write_report(std::FILE* file) {
    long unsampled = device.unsampled_edges;
    if (device.rts && !device.sampled_since_edge) ++unsampled;
    std::fprintf(file,
                 "pulses %ld\nrts_changes %ld\nrts_at_exit %d\ndtr_at_exit %d\ndtr_changes %ld\n"
                 "status_requests %ld\nstatus_requests_rts_low %ld\nunsampled_pulses %ld\n"
                 "line_changes %ld\nline_reports %ld\nline_reports_of_several %ld\n"
                 "line_changes_not_reported %ld\nline_changes_pending %ld\nlate_reports %ld\n"
                 "report_latency_max_us %lld\nreport_latency_mean_us %lld\n"
                 "late_change_at %ld\nlate_changes %d\nlate_stood_us %lld\nlate_out_us %lld\n"
                 "live_read_requests %ld\nlive_reads_refused %ld\nlines_requests_refused %ld\n"
                 "unknown_requests %ld\nunplugged %d\n",
                 device.edges, device.rts_changes, device.rts ? 1 : 0, device.dtr ? 1 : 0,
                 device.dtr_changes, device.status_requests, device.status_requests_rts_low,
                 unsampled, device.line_changes, device.reports, device.reports_of_several,
                 device.changes_not_reported, static_cast<long>(device.pending.size()),
                 device.late_reports, device.latency_max_ns / 1000,
                 device.reports > 0 ? device.latency_total_ns / device.reports / 1000 : 0,
                 device.late_change_edge, device.late_made,
                 device.late_stood_ns >= 0 ? device.late_stood_ns / 1000 : -1,
                 device.late_out_ns >= 0 ? device.late_out_ns / 1000 : -1,
                 device.live_read_requests, device.live_reads_refused,
                 device.lines_requests_refused, device.unknown_requests, device.unplugged ? 1 : 0);
}

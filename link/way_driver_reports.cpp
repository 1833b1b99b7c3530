#include "link/way_driver_reports.h"

#include <errno.h>
#include <linux/serial.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>

#include "common/run_end.h"
#include "link/port.h"
#include "link/reported_lines.h"

namespace {

// The tty as the line logic reaches it, through the source's context.
struct ReportedTty {
    int fd = -1;
    int wait_mask = 0;     // TIOCM_* of the data lines, for TIOCMIWAIT
    bool can_wait = true;  // the driver has TIOCMIWAIT; else the wait sleeps
    bool counted = false;  // the driver has TIOCGICOUNT
    bool timed = false;    // `timer` was made
    timer_t timer{};       // the wait's own, on the run's end's timer signal
    ReportedLines lines;
    LineSource source{};
};

ReportedTty reported;

ReportedTty& tty_of(void* context) { return *static_cast<ReportedTty*>(context); }

int tiocm_of(int data_lines) {
    int mask = 0;
    if (data_lines & LINE_CTS) mask |= TIOCM_CTS;
    if (data_lines & LINE_DSR) mask |= TIOCM_DSR;
    if (data_lines & LINE_RI) mask |= TIOCM_RNG;
    if (data_lines & LINE_DCD) mask |= TIOCM_CD;
    return mask;
}

int lines_of(int tiocm) {
    int data = 0;
    if (tiocm & TIOCM_CTS) data |= LINE_CTS;
    if (tiocm & TIOCM_DSR) data |= LINE_DSR;
    if (tiocm & TIOCM_RNG) data |= LINE_RI;
    if (tiocm & TIOCM_CD) data |= LINE_DCD;
    return data;
}

bool set_rts(void* context, bool asserted) {
    int rts = TIOCM_RTS;
    return ioctl(tty_of(context).fd, asserted ? TIOCMBIS : TIOCMBIC, &rts) == 0;
}

bool read_counts(int fd, long (&changes)[COUNTED_LINES]) {
    serial_icounter_struct counts{};
    if (ioctl(fd, TIOCGICOUNT, &counts) != 0) return false;
    changes[0] = counts.cts;
    changes[1] = counts.dsr;
    changes[2] = counts.dcd;
    return true;
}

// The lines and the counts are read apart: the counts are read on both sides of the lines until
// they agree, so that the pair is one moment's.
constexpr int COUNT_READS = 8;

bool read_copy(void* context, LineCopy& copy) {
    const ReportedTty& tty = tty_of(context);
    for (int attempt = 0; attempt < COUNT_READS; ++attempt) {
        long before[COUNTED_LINES] = {};
        if (tty.counted && !read_counts(tty.fd, before)) return false;
        int status = 0;
        if (ioctl(tty.fd, TIOCMGET, &status) != 0) return false;
        copy.lines = lines_of(status);
        if (!tty.counted) return true;
        if (!read_counts(tty.fd, copy.changes)) return false;
        if (memcmp(before, copy.changes, sizeof before) == 0) return true;
    }
    return true;  // the lines keep moving: what was read is checked as it is
}

long long now_us(void*) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A wait this short is slept: its timer's signal would most likely come before the wait began,
// and what changed meanwhile is read at the next look all the same.
constexpr long long SHORTEST_SIGNALLED_WAIT_US = 50;
// The timer fires again and again, in case the first signal came before the wait began, but
// never more often than this: a repeat of a few microseconds comes again before the handler has
// returned, and the process never gets past the signal (seen at 5 us and under, even on a quiet
// machine, and at more under load).
constexpr long long LEAST_REPEAT_US = 1000;

timespec timespec_of(long long microseconds) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(microseconds / 1000000);
    time.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    return time;
}

itimerspec timer_for(long long microseconds) {
    itimerspec timer{};
    timer.it_value = timespec_of(microseconds);
    timer.it_interval =
        timespec_of(microseconds > LEAST_REPEAT_US ? microseconds : LEAST_REPEAT_US);
    return timer;
}

// TIOCMIWAIT blocks until a line changes; the wait's own timer cuts it short at `until`, and a
// signal recorded to end the run ends the capture.
WaitEnd wait_for(void* context, long long until_us) {
    ReportedTty& tty = tty_of(context);
    if (run_end_signal() != 0) return WaitEnd::LOST;
    const long long left = until_us - now_us(nullptr);
    if (left <= 0) return WaitEnd::TIMED;
    if (!tty.can_wait || !tty.timed || left < SHORTEST_SIGNALLED_WAIT_US) {
        const timespec pause = timespec_of(left);
        nanosleep(&pause, nullptr);
        return run_end_signal() != 0 ? WaitEnd::LOST : WaitEnd::TIMED;
    }
    const itimerspec timer = timer_for(left);
    const itimerspec off{};
    timer_settime(tty.timer, 0, &timer, nullptr);
    const int result = ioctl(tty.fd, TIOCMIWAIT, tty.wait_mask);
    const int error = errno;
    timer_settime(tty.timer, 0, &off, nullptr);
    if (result == 0) return WaitEnd::WOKE;
    if (run_end_signal() != 0) return WaitEnd::LOST;
    if (error == EINTR) return WaitEnd::TIMED;
    if (error == ENOTTY || error == EINVAL || error == ENOSYS) {
        tty.can_wait = false;
        return WaitEnd::TIMED;
    }
    errno = error;  // for the lost port's reason
    return WaitEnd::LOST;
}

}  // namespace

Offer driver_reports_take(TtyOffer& offer) {
    if (!offer.usb) return Offer::DECLINED;
    reported = ReportedTty{};
    ReportedTty& tty = reported;
    tty.fd = offer.tty_fd;
    // cdc_acm reports CTS asserted always: the class protocol has no CTS.
    const bool acm = strcmp(offer.place.driver, "cdc_acm") == 0;
    const int data_lines = acm ? ALL_DATA_LINES & ~LINE_CTS : ALL_DATA_LINES;
    tty.wait_mask = tiocm_of(data_lines);
    long ignored[COUNTED_LINES] = {};
    tty.counted = read_counts(tty.fd, ignored);
    // usbserial's TIOCMIWAIT wakes only for a change it counted; cdc_acm's also wakes once for
    // a change seen before the wait began, and it has the counts instead.
    tty.source = LineSource{&tty, set_rts, read_copy, wait_for, now_us, tty.counted, !acm};
    // On the signal the run's end keeps for it, so that SIGALRM is the caller's: an alarm a
    // parent set still comes, and ends the run as it should. Without a timer the waits sleep.
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = run_end_timer_signal();
    tty.timed = timer_create(CLOCK_MONOTONIC, &event, &tty.timer) == 0;
    if (!reported_begin(tty.lines, tty.source, data_lines, offer.place.interrupt_in_us)) {
        driver_reports_close();
        // Lost while its lines settled: the first bit says so.
        return Offer::DECLINED;
    }
    return Offer::TAKEN;
}

int driver_reports_read_bit() { return reported_read_bit(reported.lines, reported.source); }

bool driver_reports_stale() { return reported.lines.stale; }

WaitEnd driver_reports_wait(long long until_us) { return wait_for(&reported, until_us); }

long long driver_reports_now_us() { return now_us(nullptr); }

void driver_reports_close() {
    if (reported.timed) timer_delete(reported.timer);
    reported = ReportedTty{};
}

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "common/run_end.h"
#include "common/undo_steps.h"

volatile std::sig_atomic_t run_end_recorded = 0;

namespace {

// What ends a run from outside: a terminal's keys and hang-up, kill's and timeout's defaults,
// alarms and resource limits a parent set, and every other signal whose default action ends the
// process (the real-time ones are added at the start: their numbers are the C library's). The
// crash signals keep their own action; SIGPIPE and SIGXFSZ are turned into write errors.
const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,  SIGUSR2,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT};

volatile sig_atomic_t recorded_before_commit = 0;
volatile sig_atomic_t committed = 0;
volatile sig_atomic_t rts_tty = -1;

// One ioctl, which is safe here: RTS low at once, whatever the flow is waiting on.
void on_ending_signal(int signal_number) {
    if (run_end_recorded == 0) {
        run_end_recorded = signal_number;
        if (committed == 0) recorded_before_commit = signal_number;
    }
    const int fd = rts_tty;
    if (fd >= 0) {
        const int saved = errno;
        int rts = TIOCM_RTS;
        ioctl(fd, TIOCMBIC, &rts);
        errno = saved;
    }
}

void on_timer(int) {}

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t continued = 0;
bool stops_ignored = false;  // SIGTSTP ignored at the start, as a shell without job control
bool stops_taken = false;

void on_stop(int) { stop_requested = 1; }

void on_continue(int) { continued = 1; }

// SA_RESTART: a request is looked at between pulses; no wait needs to break off for it.
void handle(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

bool pipe_ignored_at_start = false;

// The real-time signals but the timer's own.
bool is_ending_real_time(int signal_number) {
    return signal_number >= SIGRTMIN && signal_number <= SIGRTMAX &&
           signal_number != run_end_timer_signal();
}

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : ENDING_SIGNALS) sigaddset(&set, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        if (is_ending_real_time(signal_number)) sigaddset(&set, signal_number);
    }
    return set;
}

void handle_unless_ignored(int signal_number, const struct sigaction& action) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) return;  // as nohup and a shell's background jobs
    sigaction(signal_number, &action, nullptr);
}

// The lowest free number is taken at each open, so the closed ones fill in order. Without a null
// device a directory holds the number: reading and writing it fail.
void open_null_where_closed() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened < 0) opened = open("/", O_RDONLY | O_DIRECTORY);
        if (opened < 0) continue;
        if (opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

}  // namespace

void run_end_start() {
    open_null_where_closed();
    struct sigaction pipe_action {};
    sigaction(SIGPIPE, nullptr, &pipe_action);
    pipe_ignored_at_start = pipe_action.sa_handler == SIG_IGN;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // No SA_RESTART: a wait in a system call ends when a signal comes, and the flow then looks.
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending_set();
    for (int signal_number : ENDING_SIGNALS) handle_unless_ignored(signal_number, action);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        if (is_ending_real_time(signal_number)) handle_unless_ignored(signal_number, action);
    }
    struct sigaction stop {};
    sigaction(SIGTSTP, nullptr, &stop);
    stops_ignored = stop.sa_handler == SIG_IGN;
    struct sigaction timer {};
    timer.sa_handler = on_timer;
    sigemptyset(&timer.sa_mask);
    sigaction(run_end_timer_signal(), &timer, nullptr);
    sigset_t timer_only;
    sigemptyset(&timer_only);
    sigaddset(&timer_only, run_end_timer_signal());
    sigprocmask(SIG_UNBLOCK, &timer_only, nullptr);
}

void run_end_rts_tty(int fd) { rts_tty = fd; }

int run_end_timer_signal() { return SIGRTMIN; }

bool run_end_pipe_ignored_at_start() { return pipe_ignored_at_start; }

void run_end_take_stops(bool taken) {
    if (stops_ignored || taken == stops_taken) return;
    stops_taken = taken;
    stop_requested = 0;
    continued = 0;
    handle(SIGTSTP, taken ? on_stop : SIG_DFL);
    handle(SIGCONT, taken ? on_continue : SIG_DFL);
}

bool run_end_stop_requested() {
    if (stop_requested == 0) return false;
    stop_requested = 0;
    return true;
}

void run_end_stop() {
    signal(SIGTSTP, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(SIGTSTP);  // the program stands here until continued
    if (stops_taken) handle(SIGTSTP, on_stop);
    stop_requested = 0;
    continued = 0;
}

bool run_end_continued() {
    if (continued == 0) return false;
    continued = 0;
    return true;
}

void run_end_as_if_signalled(int signal_number) {
    const sigset_t ending = ending_set();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &ending, &previous);
    if (run_end_recorded == 0) {
        run_end_recorded = signal_number;
        if (committed == 0) recorded_before_commit = signal_number;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool run_end_commit(bool (*commit)(void* what), void* what, bool last) {
    const sigset_t ending = ending_set();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &ending, &previous);
    const bool made = run_end_recorded == 0 && commit(what);
    if (made && last) committed = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return made;
}

int run_end_finish(int status) {
    undo_steps_run();
    const int signal_number = recorded_before_commit;
    if (signal_number == 0) return status;
    std::fflush(nullptr);
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    return 128 + signal_number;  // as a shell would show it, were it not to end the program
}

// The POSIX port layer against a pty, with ioctl answered here for that pty so that the modem
// lines can be scripted and every call seen. Nothing here opens the machine's serial ports.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "link/port.h"
#include "link/port_posix.h"
#include "link/way.h"
#include "link/way_driver_reports.h"
#include "tests/test_files.h"

namespace {

struct Call {
    unsigned long request;
    int value;
    bool operator==(const Call& other) const {
        return request == other.request && value == other.value;
    }
};

dev_t device = 0;  // the pty under test
std::vector<Call> calls;
int lines = 0;                  // what TIOCMGET reports
bool line_wait_blocks = false;  // TIOCMIWAIT waits, as a USB driver's does, until a signal
long wait_begins_after_us = 0;  // the time from the call to the wait, as on a busy machine
unsigned long failing = 0;      // the request that fails with EIO, if any

bool is_device(int fd) {
    struct stat st;
    return device != 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

int open_fd_count() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

class PosixPort : public testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        path_ = ptsname(master_);
        struct stat st;
        ASSERT_EQ(stat(path_.c_str(), &st), 0);
        device = st.st_rdev;
        calls.clear();
        lines = 0;
        failing = 0;
        run_end_start();  // as main starts: the signals' handling, the timer's signal unblocked
    }
    void TearDown() override {
        device = 0;
        close(master_);
    }

    int master_ = -1;
    std::string path_;
};

TEST_F(PosixPort, ClocksEachBitWithThreeCallsAndLeavesDtrAlone) {
    ASSERT_TRUE(open_port_path(path_.c_str()));
    const std::vector<Call> at_open = {{TIOCEXCL, 0}, {TIOCMBIC, TIOCM_RTS}};
    EXPECT_EQ(calls, at_open);

    calls.clear();
    read_bit();
    read_bit();
    const std::vector<Call> two_bits = {{TIOCMBIS, TIOCM_RTS}, {TIOCMGET, 0},
                                        {TIOCMBIC, TIOCM_RTS}, {TIOCMBIS, TIOCM_RTS},
                                        {TIOCMGET, 0},         {TIOCMBIC, TIOCM_RTS}};
    EXPECT_EQ(calls, two_bits);
    close_port();
}

TEST_F(PosixPort, AnyOfTheFourInputsReadsAsOne) {
    struct Case {
        int lines;
        int bit;
    };
    const Case cases[] = {
        {0, 0},
        {TIOCM_CTS, 1},
        {TIOCM_DSR, 1},
        {TIOCM_RNG, 1},
        {TIOCM_CD, 1},
        {TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD, 1},
        {TIOCM_RTS | TIOCM_DTR | TIOCM_LE | TIOCM_ST | TIOCM_SR, 0},  // not inputs
        {TIOCM_RTS | TIOCM_RNG, 1},
    };
    ASSERT_TRUE(open_port_path(path_.c_str()));
    for (const Case& c : cases) {
        lines = c.lines;
        EXPECT_EQ(read_bit(), c.bit) << "lines " << std::hex << c.lines;
    }
    close_port();
}

TEST_F(PosixPort, AFailedCallInAPulseReportsThePortLostAndStillLowersRts) {
    const std::vector<Call> pulse = {{TIOCMBIS, TIOCM_RTS}, {TIOCMGET, 0}, {TIOCMBIC, TIOCM_RTS}};
    ASSERT_TRUE(open_port_path(path_.c_str()));
    for (unsigned long request : {TIOCMBIS, TIOCMGET, TIOCMBIC}) {
        SCOPED_TRACE(request);
        lines = TIOCM_CTS;
        failing = request;
        calls.clear();
        EXPECT_EQ(read_bit(), PORT_LOST);
        EXPECT_EQ(calls, pulse);
    }
    failing = 0;
    EXPECT_EQ(read_bit(), 1);  // nothing is held against a port that answers again
    close_port();
}

TEST_F(PosixPort, APortThatRefusesItsLinesCannotBeOpened) {
    failing = TIOCMBIC;
    const int before = open_fd_count();
    EXPECT_FALSE(open_port_path(path_.c_str()));
    EXPECT_EQ(open_fd_count(), before);
}

TEST_F(PosixPort, IsHeldExclusivelyUntilClosed) {
    ASSERT_TRUE(open_port_path(path_.c_str()));
    const int held = open_fd_count();
    EXPECT_FALSE(open_port_path(path_.c_str()));
    EXPECT_EQ(open_fd_count(), held);
    close_port();
    EXPECT_EQ(open_fd_count(), held - 1);
    EXPECT_TRUE(open_port_path(path_.c_str()));
    close_port();
}

TEST_F(PosixPort, RefusesWhatIsNotATerminal) {
    InTemporaryDirectory here;
    write_file("plain-file", {1, 2, 3});
    const int before = open_fd_count();
    for (const char* path : {"/dev/null", "plain-file", "no-such-port", "."}) {
        EXPECT_FALSE(open_port_path(path)) << path;
    }
    EXPECT_EQ(open_fd_count(), before);
    EXPECT_TRUE(calls.empty());
}

// Why each failed open failed, as the message on standard error tells it.
TEST_F(PosixPort, TellsWhyAnOpenFailed) {
    InTemporaryDirectory here;
    write_file("plain-file", {1, 2, 3});
    const std::string too_long(5000, 'x');
    const struct {
        const char* name;
        const char* setting;
        PortOpenFault fault;
        int error;
    } cases[] = {
        {"no such port", "no-such-port", PortOpenFault::NO_SUCH_PORT, ENOENT},
        {"a directory", ".", PortOpenFault::NOT_A_PORT, EISDIR},
        {"/dev/null", "/dev/null", PortOpenFault::NOT_A_PORT, ENOTTY},
        {"a plain file", "plain-file", PortOpenFault::NOT_A_PORT, ENOTTY},
        {"a name too long for a path", too_long.c_str(), PortOpenFault::NAME_REFUSED, ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(open_port(c.setting));
        EXPECT_EQ(port_open_failure().fault, c.fault);
        EXPECT_EQ(port_open_failure().system_error, c.error);
    }
    // Held by another capture: its flock, or TIOCEXCL (which root gets past).
    ASSERT_TRUE(open_port_path(path_.c_str()));
    EXPECT_FALSE(open_port(path_.c_str()));
    EXPECT_EQ(port_open_failure().fault, PortOpenFault::HELD);
    close_port();
    failing = TIOCMBIC;
    EXPECT_FALSE(open_port(path_.c_str()));
    EXPECT_EQ(port_open_failure().fault, PortOpenFault::NOT_A_PORT);
}

TEST_F(PosixPort, APtyIsReachedAsASerialPort) {
    ASSERT_TRUE(open_port(path_.c_str()));
    const PortDescription description = port_description();
    EXPECT_EQ(description.way, PortWay::SERIAL);
    EXPECT_EQ(description.fall_back, PortFallBack::NONE);
    EXPECT_STREQ(description.chip, "");
    EXPECT_STREQ(description.driver, "");
    close_port();
}

// The driver's copy bounds its waits with a timer's signal: a parent that blocked that signal
// once made the first quiet bit wait for ever.
TEST_F(PosixPort, ADriversCopyWaitsTheirTimeWhenTheTimersSignalWasBlocked) {
    sigset_t timer_signal, before;
    sigemptyset(&timer_signal);
    sigaddset(&timer_signal, run_end_timer_signal());
    sigprocmask(SIG_BLOCK, &timer_signal, &before);
    run_end_start();
    const int fd = open_locked_tty(path_.c_str());
    ASSERT_GE(fd, 0);
    TtyOffer offer{fd, path_.c_str(), UsbSerialPlace{}, true, PortFallBack::NONE, ""};
    snprintf(offer.place.driver, sizeof offer.place.driver, "pl2303");
    offer.place.interrupt_in_us = 1000;
    line_wait_blocks = true;
    const bool taken = driver_reports_take(offer) == Offer::TAKEN;
    EXPECT_TRUE(taken) << "the settling waits ended";
    if (taken) {
        EXPECT_EQ(driver_reports_read_bit(), 0);
        driver_reports_close();
    }
    line_wait_blocks = false;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(fd);
}

// SIGALRM is the caller's: the waits once set the real-time interval timer themselves, and an
// alarm a parent had set before exec was overwritten, then turned off.
TEST_F(PosixPort, AnAlarmSetBeforeTheCaptureIsLeftAsItWas) {
    const itimerval alarm_in_an_hour{{0, 0}, {3600, 0}};
    setitimer(ITIMER_REAL, &alarm_in_an_hour, nullptr);
    const int fd = open_locked_tty(path_.c_str());
    ASSERT_GE(fd, 0);
    TtyOffer offer{fd, path_.c_str(), UsbSerialPlace{}, true, PortFallBack::NONE, ""};
    snprintf(offer.place.driver, sizeof offer.place.driver, "pl2303");
    line_wait_blocks = true;
    ASSERT_EQ(driver_reports_take(offer), Offer::TAKEN);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(driver_reports_wait(driver_reports_now_us() + 2000), WaitEnd::TIMED);
    }
    driver_reports_close();
    line_wait_blocks = false;
    itimerval left{};
    getitimer(ITIMER_REAL, &left);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    close(fd);
    EXPECT_GT(left.it_value.tv_sec, 3500) << "the alarm was overwritten or turned off";
}

// In a child of its own, since the signal stays recorded: 0 when an alarm from outside ended a
// wait on the driver's copy as a recorded signal, within a fraction of a second.
int alarm_ends_a_wait(const char* path) {
    const int fd = open_locked_tty(path);
    TtyOffer offer{fd, path, UsbSerialPlace{}, true, PortFallBack::NONE, ""};
    snprintf(offer.place.driver, sizeof offer.place.driver, "pl2303");
    line_wait_blocks = true;
    if (driver_reports_take(offer) != Offer::TAKEN) return 2;
    const itimerval alarm_soon{{0, 0}, {0, 20000}};
    setitimer(ITIMER_REAL, &alarm_soon, nullptr);
    const long long start = driver_reports_now_us();
    WaitEnd end = WaitEnd::TIMED;
    for (int i = 0; i < 500 && end == WaitEnd::TIMED; ++i) {
        end = driver_reports_wait(driver_reports_now_us() + 10000);
    }
    const long long took = driver_reports_now_us() - start;
    return end == WaitEnd::LOST && run_end_signal() == SIGALRM && took < 1000000 ? 0 : 1;
}

// A signal from outside is recorded, ends the wait it cuts short and, with it, the capture; it
// is not taken for the wait's own timer.
TEST_F(PosixPort, ASignalFromOutsideEndsADriversCopyWait) {
    EXPECT_EXIT(_exit(alarm_ends_a_wait(path_.c_str())), testing::ExitedWithCode(0), "");
}

// A wait is cut short by a timer's signal. One all but over had its timer repeat every few
// microseconds, faster than the handler returns: the process never got past the signal. And a
// signal that comes before the wait has begun must be followed by another.
TEST_F(PosixPort, EveryWaitOnADriversCopyEndsInItsTime) {
    const struct {
        long left_us;
        long begins_after_us;
    } cases[] = {
        {1, 0}, {2, 0}, {5, 0}, {10, 0}, {49, 0}, {50, 0}, {200, 0}, {100, 300}, {2000, 3000},
    };
    const int fd = open_locked_tty(path_.c_str());
    ASSERT_GE(fd, 0);
    TtyOffer offer{fd, path_.c_str(), UsbSerialPlace{}, true, PortFallBack::NONE, ""};
    snprintf(offer.place.driver, sizeof offer.place.driver, "pl2303");
    line_wait_blocks = true;  // else the first wait finds the pty has none and sleeps from then on
    ASSERT_EQ(driver_reports_take(offer), Offer::TAKEN);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left_us << " us, begun after " << c.begins_after_us);
        wait_begins_after_us = c.begins_after_us;
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(driver_reports_wait(driver_reports_now_us() + c.left_us), WaitEnd::TIMED);
        }
    }
    wait_begins_after_us = 0;
    line_wait_blocks = false;
    driver_reports_close();
    close(fd);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    using Real = int (*)(int, unsigned long, void*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    if (!is_device(fd)) {
        return real(fd, request, argument);
    }
    if (request == TIOCMIWAIT && line_wait_blocks) {
        // No line moves: only a signal ends the wait; two seconds stand for for ever.
        const timespec for_ever{2, 0};
        if (wait_begins_after_us > 0) {
            timespec begin{}, now{};
            clock_gettime(CLOCK_MONOTONIC, &begin);
            do {
                clock_gettime(CLOCK_MONOTONIC, &now);
            } while ((now.tv_sec - begin.tv_sec) * 1000000 + (now.tv_nsec - begin.tv_nsec) / 1000 <
                     wait_begins_after_us);
        }
        const int result = ppoll(nullptr, 0, &for_ever, nullptr);
        errno = result < 0 ? errno : EIO;
        return -1;
    }
    if (request != TIOCMBIS && request != TIOCMBIC && request != TIOCMGET) {
        calls.push_back({request, 0});
        return real(fd, request, argument);
    }
    calls.push_back({request, request == TIOCMGET ? 0 : *static_cast<int*>(argument)});
    if (request == failing) {
        errno = EIO;
        return -1;
    }
    if (request == TIOCMGET) {
        *static_cast<int*>(argument) = lines;
    }
    return 0;
}

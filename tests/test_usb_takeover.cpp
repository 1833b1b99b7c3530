// The USB take-over's lifecycle and the live-register way, over a scripted USB layer: every way
// a take-over can fail gives the driver back its interface, the tty back or the port lost, and
// the signal that came meanwhile ends the program once the run's end finishes; only bits whose
// clock edges were all made go out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "link/port.h"
#include "link/usb_takeover.h"
#include "link/way.h"
#include "link/way_live_registers.h"
#include "tests/scripted_usb.h"

namespace {

volatile sig_atomic_t raised_again = 0;
void count_signal(int signal_number) { raised_again = signal_number; }

std::vector<int> random_bits(unsigned seed, int count) {
    std::mt19937 generator(seed);
    std::vector<int> bits;
    for (int i = 0; i < count; ++i) bits.push_back(static_cast<int>(generator() & 1));
    return bits;
}

const char* driver_of(ScriptedChip chip) {
    return chip == ScriptedChip::CH340 ? "ch341" : "pl2303";
}

// A tty to offer: a pty's slave, which the give-back closes.
struct OfferedTty {
    int master = -1;
    int slave = -1;
    TtyOffer offer{};
    explicit OfferedTty(ScriptedChip chip) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        // HUPCL on, as a tty's driver sets it at open: the take-over must turn it off.
        termios settings{};
        tcgetattr(slave, &settings);
        settings.c_cflag |= HUPCL;
        tcsetattr(slave, TCSANOW, &settings);
        scripted_usb.tty_fd = slave;
        offer.tty_fd = slave;
        offer.tty_path = "/dev/ttyUSB0";
        offer.usb = true;
        snprintf(offer.place.driver, sizeof offer.place.driver, "%s", driver_of(chip));
        snprintf(offer.place.tty_name, sizeof offer.place.tty_name, "ttyUSB0");
        offer.place.bus = 1;
        offer.place.address = 2;
    }
    ~OfferedTty() {
        if (fcntl(slave, F_GETFD) >= 0 && slave != scripted_usb.reopened_fd) close(slave);
        close(master);
    }
    bool slave_closed() const { return fcntl(slave, F_GETFD) < 0; }
};

struct Read {
    std::vector<int> bits;
    int end = 0;  // PORT_LOST or PORT_RESTART, or 0 when every bit came
    WayEnd way_end{true, -1};
};

Read read_all(std::size_t count) {
    Read result;
    while (result.bits.size() < count) {
        const int bit = live_registers_read_bit(result.way_end);
        if (bit < 0) {
            result.end = bit;
            return result;
        }
        result.bits.push_back(bit);
    }
    live_registers_close();
    return result;
}

class UsbTakeover : public testing::Test {
  protected:
    void SetUp() override {
        raised_again = 0;
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaction(signal_number, &action, &previous_[signal_number]);
        }
        unsetenv(USB_BITBANG_SETTING);
    }
    void TearDown() override {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaction(signal_number, &previous_[signal_number], nullptr);
        }
    }
    struct sigaction previous_[NSIG] {};
};

// Every bit handed out is the device's, in order.
void expect_devices_bits(const Read& read, const std::vector<int>& bits) {
    ASSERT_LE(read.bits.size(), bits.size());
    for (std::size_t i = 0; i < read.bits.size(); ++i) {
        ASSERT_EQ(read.bits[i], bits[i]) << "bit " << i;
    }
}

TEST_F(UsbTakeover, EachChipIsReadLiveBitForBitAndGivenBackWithRtsLow) {
    const struct {
        ScriptedChip chip;
        const char* name;
        int read_request, read_value;
    } chips[] = {{ScriptedChip::CH340, "CH340", 0x95, 0x0706},
                 {ScriptedChip::PL2303_HX, "PL2303HX", 0x01, 0x0087},
                 {ScriptedChip::PL2303_HXN, "PL2303HXN", 0x81, 0x0080}};
    const ScriptedInput inputs[] = {ScriptedInput::CTS, ScriptedInput::DSR, ScriptedInput::RI,
                                    ScriptedInput::DCD};
    for (const auto& chip : chips) {
        for (const ScriptedInput input : inputs) {
            for (bool idles : {false, true}) {
                SCOPED_TRACE(testing::Message() << "input " << static_cast<int>(input));
                const std::vector<int> bits = random_bits(7, 2000);
                script_adapter(chip.chip, bits);
                scripted_usb.input = input;
                scripted_usb.idles_while_low = idles;
                OfferedTty tty(chip.chip);
                WayEnd end{};
                ASSERT_EQ(live_registers_take(tty.offer, end), Offer::TAKEN) << chip.name;
                EXPECT_STREQ(tty.offer.chip, chip.name);
                const Read read = read_all(bits.size());
                EXPECT_EQ(read.end, 0) << chip.name;
                EXPECT_EQ(read.bits, bits) << chip.name;
                EXPECT_EQ(scripted_usb.read_request, chip.read_request) << chip.name;
                EXPECT_EQ(scripted_usb.read_value, chip.read_value) << chip.name;
                EXPECT_EQ(scripted_usb.attaches, 1) << chip.name;
                EXPECT_FALSE(scripted_usb.rts) << chip.name;
                EXPECT_TRUE(tty.slave_closed());
                // Pipelined: pulses run ahead of the bits handed out, never further than the queue.
                EXPECT_GT(scripted_usb.pulses, static_cast<long>(bits.size()));
                EXPECT_LE(scripted_usb.pulses, static_cast<long>(bits.size()) + 64);
            }
        }
    }
}

TEST_F(UsbTakeover, APl2303sFamilyIsToldByItsDescriptorAndTheProbeRead) {
    const struct {
        const char* what;
        uint8_t device_class;
        uint8_t max_packet_0;
        uint16_t bcd_usb, bcd_device;
        bool answers_probe;
        ScriptedChip answers_as;  // which read the scripted chip answers
        const char* name;
    } cases[] = {
        {"class 02", 0x02, 64, 0x0200, 0x0300, false, ScriptedChip::PL2303_HX, "PL2303"},
        {"EP0 of 8", 0x00, 8, 0x0200, 0x0300, false, ScriptedChip::PL2303_HX, "PL2303"},
        {"USB 1.1", 0x00, 64, 0x0110, 0x0400, false, ScriptedChip::PL2303_HX, "PL2303HX"},
        // Some HX chips report 1.01 for 1.1; the kernel's driver takes them as the classic
        // family too.
        {"USB 1.01", 0x00, 64, 0x0101, 0x0300, false, ScriptedChip::PL2303_HX, "PL2303HX"},
        {"TA/TB", 0x00, 64, 0x0200, 0x0300, true, ScriptedChip::PL2303_HX, "PL2303TA"},
        {"TB at 5.00", 0x00, 64, 0x0200, 0x0500, true, ScriptedChip::PL2303_HX, "PL2303TA"},
        {"HXN", 0x00, 64, 0x0200, 0x0300, false, ScriptedChip::PL2303_HXN, "PL2303HXN"},
        {"G series", 0x00, 64, 0x0200, 0x0100, true, ScriptedChip::PL2303_HXN, "PL2303HXN"},
    };
    for (const auto& c : cases) {
        const std::vector<int> bits = random_bits(3, 300);
        script_adapter(c.answers_as, bits);
        scripted_usb.descriptor.bDeviceClass = c.device_class;
        scripted_usb.descriptor.bMaxPacketSize0 = c.max_packet_0;
        scripted_usb.descriptor.bcdUSB = c.bcd_usb;
        scripted_usb.descriptor.bcdDevice = c.bcd_device;
        scripted_usb.answers_probe = c.answers_probe;
        OfferedTty tty(c.answers_as);
        WayEnd end{};
        ASSERT_EQ(live_registers_take(tty.offer, end), Offer::TAKEN) << c.what;
        EXPECT_STREQ(tty.offer.chip, c.name) << c.what;
        const Read read = read_all(bits.size());
        EXPECT_EQ(read.bits, bits) << c.what;
    }
}

// How a take-over ends when something fails, and what must then hold.
struct Failure {
    const char* name;
    void (*script)(ScriptedUsb&);
    Offer offer;    // what the take answers
    int read_end;   // after TAKEN: PORT_RESTART or PORT_LOST
    int attaches;   // the driver given its interface again
    bool tty_back;  // the tty opened again for the kernel's path
    int raised;     // the signal that ends the program at the run's end, or 0
    PortFallBack fall_back;
    int signal = 0;  // sent in the phase the script sets, when the row does not set its own
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

const Failure FAILURES[] = {
    {"no access to the USB node", [](ScriptedUsb& u) { u.open_fails = true; }, Offer::DECLINED, 0,
     0, false, 0, PortFallBack::NO_USB_ACCESS},
    {"claim fails before the detach", [](ScriptedUsb& u) { u.detach_result = LIBUSB_ERROR_ACCESS; },
     Offer::DECLINED, 0, 0, false, 0, PortFallBack::NONE},
    {"claim fails after the detach", [](ScriptedUsb& u) { u.claim_result = LIBUSB_ERROR_BUSY; },
     Offer::HANDED_BACK, 0, 1, true, 0, PortFallBack::NONE},
    {"lines request refused at set-up", [](ScriptedUsb& u) { u.refuse_lines = true; },
     Offer::HANDED_BACK, 0, 1, true, 0, PortFallBack::REFUSED},
    {"live read refused at set-up", [](ScriptedUsb& u) { u.refuse_read = true; },
     Offer::HANDED_BACK, 0, 1, true, 0, PortFallBack::REFUSED},
    {"a transfer fails in the hunt", [](ScriptedUsb& u) { u.fail_async_at = 301; }, Offer::TAKEN,
     PORT_RESTART, 1, true, 0, PortFallBack::NONE},
    {"a transfer times out in the hunt",
     [](ScriptedUsb& u) {
         u.fail_async_at = 302;
         u.fail_status = LIBUSB_TRANSFER_TIMED_OUT;
         u.fail_keeps_effect = true;
     },
     Offer::TAKEN, PORT_RESTART, 1, true, 0, PortFallBack::NONE},
    // A hub's hiccup or a port reset: "no device" with the adapter still there. The driver is
    // attached again all the same, and the tty comes back.
    {"no device said with the adapter still there",
     [](ScriptedUsb& u) { u.no_device_at_async = 400; }, Offer::TAKEN, PORT_RESTART, 1, true, 0,
     PortFallBack::NONE},
    {"the tty does not come back",
     [](ScriptedUsb& u) {
         u.fail_async_at = 300;
         u.tty_comes_back = false;
     },
     Offer::TAKEN, PORT_LOST, 1, false, 0, PortFallBack::NONE},
    {"the device is gone", [](ScriptedUsb& u) { u.gone_at_async = 400; }, Offer::TAKEN, PORT_LOST,
     0, false, 0, PortFallBack::NONE},
    // A release that does not say so: the transfers have (once stored as fd 0, then closed).
    {"the device is gone, the release says nothing",
     [](ScriptedUsb& u) {
         u.gone_at_async = 400;
         u.release_says_gone = false;
     },
     Offer::TAKEN, PORT_LOST, 0, false, 0, PortFallBack::NONE},
    {"SIGINT during the set-up",
     [](ScriptedUsb& u) {
         u.signal = SIGINT;
         u.signal_at_sync = 0;
     },
     Offer::HANDED_BACK, 0, 1, false, SIGINT, PortFallBack::NONE},
    {"SIGTERM during the drain",
     [](ScriptedUsb& u) {
         u.signal = SIGTERM;
         u.fail_async_at = 500;
         u.signal_in_drain = true;
     },
     Offer::TAKEN, PORT_RESTART, 1, true, SIGTERM, PortFallBack::NONE},
    {"SIGQUIT mid-capture",
     [](ScriptedUsb& u) {
         u.signal = SIGQUIT;
         u.signal_at_async = 600;
     },
     Offer::TAKEN, PORT_LOST, 1, false, SIGQUIT, PortFallBack::NONE},
    // Every wait after it (the drain, the calling off, the tty's return) is cut short.
    {"SIGTERM mid-capture, the chip silent from then on",
     [](ScriptedUsb& u) {
         u.signal = SIGTERM;
         u.signal_at_async = 600;
         u.silent_after_signal = true;
     },
     Offer::TAKEN, PORT_LOST, 1, false, SIGTERM, PortFallBack::NONE},
    {"SIGHUP during a failed set-up",
     [](ScriptedUsb& u) {
         u.signal = SIGHUP;
         u.signal_at_sync = 0;
         u.refuse_read = true;
     },
     Offer::HANDED_BACK, 0, 1, true, SIGHUP, PortFallBack::REFUSED},
};

// Signals that once killed the program with the adapter taken from its driver, in each phase.
struct Phase {
    const char* name;
    void (*script)(ScriptedUsb&);
    Offer offer;
    int read_end;
    bool tty_back;
};

const Phase PHASES[] = {
    {"during the set-up", [](ScriptedUsb& u) { u.signal_at_sync = 0; }, Offer::HANDED_BACK, 0,
     false},
    {"mid-capture", [](ScriptedUsb& u) { u.signal_at_async = 600; }, Offer::TAKEN, PORT_LOST,
     false},
    {"during the drain",
     [](ScriptedUsb& u) {
         u.fail_async_at = 500;
         u.signal_in_drain = true;
     },
     Offer::TAKEN, PORT_RESTART, true},
    {"while the tty returns",
     [](ScriptedUsb& u) {
         u.fail_async_at = 500;
         u.signal_in_tty_return = true;
     },
     Offer::TAKEN, PORT_RESTART, true},
};

std::vector<Failure> every_failure() {
    static std::vector<std::string> names;
    std::vector<Failure> failures(std::begin(FAILURES), std::end(FAILURES));
    const struct {
        int number;
        const char* name;
    } signals[] = {{SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGXCPU, "SIGXCPU"}};
    names.reserve(std::size(signals) * std::size(PHASES));
    for (const auto& sent : signals) {
        for (const Phase& phase : PHASES) {
            names.push_back(std::string(sent.name) + " " + phase.name);
            failures.push_back(Failure{names.back().c_str(), phase.script, phase.offer,
                                       phase.read_end, 1, phase.tty_back, sent.number,
                                       PortFallBack::NONE, sent.number});
        }
    }
    return failures;
}

// What a row left, as the child that ran it saw it.
struct Outcome {
    Offer offer;
    PortFallBack fall_back;
    int read_end;
    bool bits_right;
    int attaches;
    int closes;
    bool slave_closed;
    bool tty_still_open;  // after DECLINED: the chooser's, as it was
    int end_fd;           // the tty handed back, or -1
    int reopened_fd;
    bool rts;
    int tty_looks;
    bool hang_up_at_detach;
    long long ms_after_signal;  // from the script's signal to the row's end, or -1
};

Outcome run_row(const Failure& failure, ScriptedChip chip) {
    const std::vector<int> bits = random_bits(11, 3000);
    script_adapter(chip, bits);
    failure.script(scripted_usb);
    if (failure.signal != 0) scripted_usb.signal = failure.signal;
    OfferedTty tty(chip);
    WayEnd end{};
    Outcome outcome{};
    outcome.offer = live_registers_take(tty.offer, end);
    outcome.fall_back = tty.offer.fall_back;
    outcome.bits_right = true;
    if (outcome.offer == Offer::DECLINED) {
        outcome.tty_still_open = !tty.slave_closed() && end.tty_fd == tty.slave;
    } else if (outcome.offer == Offer::TAKEN) {
        const Read read = read_all(bits.size());
        outcome.read_end = read.end;
        outcome.bits_right = read.bits.size() <= bits.size() &&
                             std::equal(read.bits.begin(), read.bits.end(), bits.begin());
        end = read.way_end;
    }
    outcome.attaches = scripted_usb.attaches;
    outcome.closes = scripted_usb.closes;
    outcome.slave_closed = tty.slave_closed();
    outcome.end_fd = end.tty_fd;
    outcome.reopened_fd = scripted_usb.reopened_fd;
    outcome.rts = scripted_usb.rts;
    outcome.tty_looks = scripted_usb.tty_looks;
    outcome.hang_up_at_detach = scripted_usb.hang_up_at_detach;
    outcome.ms_after_signal =
        scripted_usb.signalled_at_ms >= 0 ? usb_now_ms() - scripted_usb.signalled_at_ms : -1;
    return outcome;
}

// Each row in a child of its own, started as main starts, so that a signal recorded there ends
// it as the program would end: the run's end finishes, and the signal is raised again.
Outcome run_in_a_child(const Failure& failure, ScriptedChip chip, int& wait_status) {
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        run_end_start();
        const Outcome outcome = run_row(failure, chip);
        if (write(pipe_ends[1], &outcome, sizeof outcome) != sizeof outcome) _exit(98);
        _exit(run_end_finish(0));
    }
    close(pipe_ends[1]);
    Outcome outcome{};
    const bool read_whole = read(pipe_ends[0], &outcome, sizeof outcome) == sizeof outcome;
    close(pipe_ends[0]);
    waitpid(child, &wait_status, 0);
    EXPECT_TRUE(read_whole) << "the child ended before it said how the row went";
    return outcome;
}

class TakeoverFails : public UsbTakeover, public testing::WithParamInterface<Failure> {};

TEST_P(TakeoverFails, TheDriverTheTtyAndTheSignalAreGivenBack) {
    const Failure failure = GetParam();
    for (ScriptedChip chip : {ScriptedChip::CH340, ScriptedChip::PL2303_HXN}) {
        int wait_status = 0;
        const Outcome outcome = run_in_a_child(failure, chip, wait_status);
        ASSERT_EQ(outcome.offer, failure.offer);
        EXPECT_EQ(outcome.fall_back, failure.fall_back);
        if (outcome.offer == Offer::DECLINED) {
            EXPECT_TRUE(outcome.tty_still_open) << "nothing has changed: the tty is the chooser's";
        } else if (outcome.offer == Offer::TAKEN) {
            EXPECT_EQ(outcome.read_end, failure.read_end);
            EXPECT_TRUE(outcome.bits_right) << "a bit that is not the device's went out";
        }
        EXPECT_EQ(outcome.attaches, failure.attaches);
        if (outcome.offer != Offer::DECLINED) {
            EXPECT_TRUE(outcome.slave_closed);
            EXPECT_EQ(outcome.closes, 1);
            EXPECT_EQ(outcome.end_fd >= 0, failure.tty_back);
            // Never fd 0, nor any other tty than the one that came back.
            EXPECT_EQ(outcome.end_fd, failure.tty_back ? outcome.reopened_fd : -1);
        }
        if (failure.attaches > 0) {
            EXPECT_FALSE(outcome.rts) << "RTS left asserted";
            EXPECT_GT(outcome.tty_looks, 0) << "the tty's return was not waited for";
        }
        EXPECT_FALSE(outcome.hang_up_at_detach) << "HUPCL on at the detach: DTR dropped";
        if (failure.raised != 0) {
            EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == failure.raised)
                << "wait status " << wait_status;
            // Each wait left cut to a fraction of a second (the longest are 3 s and 2 s).
            EXPECT_LT(outcome.ms_after_signal, 1500) << "the run's end came late";
        } else {
            EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
                << "wait status " << wait_status;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TakeoverFails, testing::ValuesIn(every_failure()),
                         [](const testing::TestParamInfo<Failure>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// A pulse whose RTS up, or the RTS down before it, failed was sampled without its clock edge: no
// bit from it on goes out, even when its read came back with a sample.
TEST_F(UsbTakeover, NoBitGoesOutFromAPulseWhoseClockEdgeFailed) {
    constexpr long FAILING_PULSE = 150;
    const struct {
        const char* what;
        long request;   // of the pulses' requests, three a pulse: up, read, down
        long last_bit;  // bits out at most
    } cases[] = {{"its RTS up", FAILING_PULSE * 3 + 0, FAILING_PULSE},
                 {"its status read", FAILING_PULSE * 3 + 1, FAILING_PULSE},
                 {"its RTS down", FAILING_PULSE * 3 + 2, FAILING_PULSE},
                 {"the RTS down before it", FAILING_PULSE * 3 - 1, FAILING_PULSE - 1}};
    for (const auto& c : cases) {
        for (bool keeps_effect : {false, true}) {
            // Bits that differ each pulse, so that a sample made without its edge shows.
            std::vector<int> bits(1000);
            for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<int>(i % 2);
            script_adapter(ScriptedChip::CH340, bits);
            scripted_usb.fail_async_at = c.request;
            scripted_usb.fail_keeps_effect = keeps_effect;
            OfferedTty tty(ScriptedChip::CH340);
            WayEnd end{};
            ASSERT_EQ(live_registers_take(tty.offer, end), Offer::TAKEN);
            const Read read = read_all(bits.size());
            EXPECT_EQ(read.end, PORT_RESTART) << c.what;
            EXPECT_LE(static_cast<long>(read.bits.size()), c.last_bit) << c.what;
            expect_devices_bits(read, bits);
        }
    }
}

TEST_F(UsbTakeover, TurnedOffTheWayIsNotOffered) {
    script_adapter(ScriptedChip::CH340, random_bits(1, 10));
    setenv(USB_BITBANG_SETTING, "off", 1);
    OfferedTty tty(ScriptedChip::CH340);
    WayEnd end{};
    EXPECT_EQ(live_registers_take(tty.offer, end), Offer::DECLINED);
    EXPECT_EQ(tty.offer.fall_back, PortFallBack::TURNED_OFF);
    EXPECT_EQ(scripted_usb.opens, 0);
    unsetenv(USB_BITBANG_SETTING);
}

// A second Ctrl+C in the give-back's pause once cut it short, and the tty came back under another
// name: the hold lasts whatever comes meanwhile, and so does a pause while no signal that ends the
// run has been recorded.
TEST_F(UsbTakeover, APauseLastsThroughSignalsThatDoNotEndTheRun) {
    struct sigaction action {};
    action.sa_handler = count_signal;  // no SA_RESTART
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    itimerval every_2_ms{{0, 2000}, {0, 2000}};
    for (void (*pause)(int) : {usb_pause_ms, usb_hold_ms}) {
        raised_again = 0;
        setitimer(ITIMER_REAL, &every_2_ms, nullptr);
        const long long start = usb_now_ms();
        pause(20);
        const long long took = usb_now_ms() - start;
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        EXPECT_EQ(raised_again, SIGALRM) << "the signals came";
        EXPECT_GE(took, 20);
    }
    sigaction(SIGALRM, &previous, nullptr);
}

// 0 when a signal recorded by the run's end cut a long pause short and left the hold whole.
int recorded_signal_cuts_a_pause() {
    run_end_start();
    const itimerval alarm_soon{{0, 0}, {0, 20000}};
    setitimer(ITIMER_REAL, &alarm_soon, nullptr);
    long long start = usb_now_ms();
    usb_pause_ms(5000);
    const long long paused = usb_now_ms() - start;
    start = usb_now_ms();
    usb_hold_ms(50);
    const long long held = usb_now_ms() - start;
    return run_end_signal() == SIGALRM && paused < 1000 && held >= 50 ? 0 : 1;
}

TEST_F(UsbTakeover, ASignalThatEndsTheRunCutsAPauseShort) {
    EXPECT_EXIT(_exit(recorded_signal_cuts_a_pause()), testing::ExitedWithCode(0), "");
}

}  // namespace

// The USB take-over's lifecycle and the live-register way, over a scripted USB layer: every way
// a take-over can fail gives the driver back its interface, the tty back or the port lost, and
// the signal that came meanwhile raised again; only bits whose clock edges were all made go out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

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
    int raised;     // the signal raised again once released, or 0
    PortFallBack fall_back;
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
    {"SIGHUP during a failed set-up",
     [](ScriptedUsb& u) {
         u.signal = SIGHUP;
         u.signal_at_sync = 0;
         u.refuse_read = true;
     },
     Offer::HANDED_BACK, 0, 1, true, SIGHUP, PortFallBack::REFUSED},
};

class TakeoverFails : public UsbTakeover, public testing::WithParamInterface<Failure> {};

TEST_P(TakeoverFails, TheDriverTheTtyAndTheSignalAreGivenBack) {
    const Failure failure = GetParam();
    for (ScriptedChip chip : {ScriptedChip::CH340, ScriptedChip::PL2303_HXN}) {
        const std::vector<int> bits = random_bits(11, 3000);
        script_adapter(chip, bits);
        failure.script(scripted_usb);
        OfferedTty tty(chip);
        WayEnd end{};
        const Offer offer = live_registers_take(tty.offer, end);
        ASSERT_EQ(offer, failure.offer);
        EXPECT_EQ(tty.offer.fall_back, failure.fall_back);
        if (offer == Offer::DECLINED) {
            // Nothing has changed: the tty is still open and the chooser's.
            EXPECT_FALSE(tty.slave_closed());
            EXPECT_EQ(end.tty_fd, tty.slave);
        } else if (offer == Offer::TAKEN) {
            const Read read = read_all(bits.size());
            EXPECT_EQ(read.end, failure.read_end);
            expect_devices_bits(read, bits);
            end = read.way_end;
        }
        EXPECT_EQ(scripted_usb.attaches, failure.attaches);
        if (offer != Offer::DECLINED) {
            EXPECT_TRUE(tty.slave_closed());
            EXPECT_EQ(scripted_usb.closes, 1);
            EXPECT_EQ(end.tty_fd >= 0, failure.tty_back);
            // Never fd 0, nor any other tty than the one that came back.
            EXPECT_EQ(end.tty_fd, failure.tty_back ? scripted_usb.reopened_fd : -1);
        }
        if (failure.attaches > 0) {
            EXPECT_FALSE(scripted_usb.rts) << "RTS left asserted";
        }
        EXPECT_EQ(raised_again, failure.raised);
        raised_again = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TakeoverFails, testing::ValuesIn(FAILURES),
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
// name: the pause lasts whatever comes meanwhile.
TEST_F(UsbTakeover, APauseLastsThroughSignals) {
    struct sigaction action {};
    action.sa_handler = count_signal;  // no SA_RESTART
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    itimerval every_2_ms{{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every_2_ms, nullptr);
    const long long start = usb_now_ms();
    usb_pause_ms(20);
    const long long took = usb_now_ms() - start;
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(raised_again, SIGALRM) << "the signals came";
    EXPECT_GE(took, 20);
}

}  // namespace

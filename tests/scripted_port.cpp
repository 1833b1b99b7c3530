/*
 * Answers the port's functions from a list of bits held in memory, so that a test decides what a
 * capture reads and when the port fails. A test calls load first, which sets the script and puts
 * the switches back, then adds losses, restarts, signals or hooks, each tied to a bit's index.
 * read_bit walks the script with next_bit and compares that position with each mark before it
 * answers. The counters and the last setting stay readable after the run. The functions at the end
 * build the bit lists that load takes.
 */
#include "tests/scripted_port.h"

#include <signal.h>

#include <cerrno>
#include <random>
#include <stdexcept>

#include "common/frame.h"
#include "link/port.h"

namespace {

std::vector<int> script;
std::size_t next_bit = 0;
bool fails = false;
// The largest size_t stands for "not set" in these marks: next_bit counts up from 0 and does not
// get that far in a test.
std::size_t lost_from = static_cast<std::size_t>(-1);
std::size_t restart_before = static_cast<std::size_t>(-1);
std::size_t raise_before = static_cast<std::size_t>(-1);
int raised_signal = 0;
int restart_count = 0;
int pulses_a_read = 1;
bool open_now = false;
int open_count = 0;
std::string setting_given;
int close_count = 0;
std::function<void()> close_hook;
std::size_t hook_before = static_cast<std::size_t>(-1);
std::function<void()> bit_hook;
std::function<void()> between_hook;
PortDescription description{PortWay::SERIAL, PortFallBack::NONE, "", ""};
bool changes_way = false;
PortDescription description_after{PortWay::SERIAL, PortFallBack::NONE, "", ""};
PortOpenFailure open_failure{PortOpenFault::NO_SUCH_PORT, ENOENT};
PortLostReason lost_reason{PortLoss::SYSTEM_ERROR, EIO};
bool give_back_failing = false;

}  // namespace

namespace scripted_port {

// Leaves description_after as it was: read_bit looks at it only while changes_way is set, and
// describe_after_restart sets both together.
void load(std::vector<int> bits, bool open_fails) {
    script = std::move(bits);
    next_bit = 0;
    fails = open_fails;
    lost_from = static_cast<std::size_t>(-1);
    restart_before = static_cast<std::size_t>(-1);
    raise_before = static_cast<std::size_t>(-1);
    raised_signal = 0;
    restart_count = 0;
    pulses_a_read = 1;
    open_now = false;
    open_count = 0;
    setting_given.clear();
    close_count = 0;
    close_hook = nullptr;
    hook_before = static_cast<std::size_t>(-1);
    bit_hook = nullptr;
    between_hook = nullptr;
    description = PortDescription{PortWay::SERIAL, PortFallBack::NONE, "", ""};
    changes_way = false;
    open_failure = PortOpenFailure{PortOpenFault::NO_SUCH_PORT, ENOENT};
    lost_reason = PortLostReason{PortLoss::SYSTEM_ERROR, EIO};
    give_back_failing = false;
}

void lose_at(std::size_t index) { lost_from = index; }
void restart_at(std::size_t index) { restart_before = index; }

void raise_at(std::size_t index, int signal_number) {
    raise_before = index;
    raised_signal = signal_number;
}
void at_bit(std::size_t index, std::function<void()> hook) {
    hook_before = index;
    bit_hook = std::move(hook);
}
int restarts() { return restart_count; }
std::size_t bits_read() { return next_bit; }
void read_at_most(int pulses) { pulses_a_read = pulses; }
int opens() { return open_count; }
std::string opened_setting() { return setting_given; }
int closes() { return close_count; }
bool is_open() { return open_now; }
void on_close(std::function<void()> hook) { close_hook = std::move(hook); }
void on_between_frames(std::function<void()> hook) { between_hook = std::move(hook); }
void describe_as(PortDescription given) { description = given; }
void describe_after_restart(PortDescription given) {
    description_after = given;
    changes_way = true;
}
void fail_open_with(PortOpenFailure failure) { open_failure = failure; }
void lose_with(PortLostReason reason) { lost_reason = reason; }
// The parameter hides the file's own `fails`, which load sets and open_port reads.
void give_back_fails(bool fails) { give_back_failing = fails; }

}  // namespace scripted_port

bool open_port(const char* setting) {
    // Counted before the outcome is known, so an open that fails is in opens() too.
    ++open_count;
    setting_given = setting != nullptr ? setting : "(null)";
    if (fails) {
        return false;
    }
    open_now = true;
    return true;
}

PortDescription port_description() { return description; }

PortOpenFailure port_open_failure() { return open_failure; }

PortLostReason port_lost_reason() { return lost_reason; }

bool port_given_back() { return !give_back_failing; }

int read_bit() {
    if (!open_now) {
        throw std::logic_error("read_bit on a closed port");
    }
    // Looked at first, so a loss marked at the script's very end answers PORT_LOST and not
    // Exhausted. The position still moves: after lose_at(5), five bits come, the sixth call
    // reports the loss, and bits_read() is then 6.
    if (next_bit >= lost_from) {
        ++next_bit;
        return PORT_LOST;
    }
    if (next_bit == restart_before) {
        // The position does not move on a restart, so the mark has to go: otherwise the next call
        // would answer PORT_RESTART again, without end.
        restart_before = static_cast<std::size_t>(-1);
        ++restart_count;
        if (changes_way) description = description_after;
        return PORT_RESTART;
    }
    if (next_bit == script.size()) {
        throw scripted_port::Exhausted{};
    }
    // Neither this mark nor the hook's needs clearing, since next_bit moves past it as the bit is
    // returned. The signal's handler runs before the hook, and both before the capture sees the
    // bit.
    if (next_bit == raise_before && raised_signal != 0) raise(raised_signal);
    if (next_bit == hook_before && bit_hook) bit_hook();
    return script[next_bit++];
}

PulseBits read_bits(int most) {
    if (most < 1 || most > PULSES_A_READ) throw std::logic_error("read_bits asked for too many");
    // The smaller of the two limits holds: with the 1 that load sets, a caller asking for more
    // still gets one pulse a call.
    return read_bits_one_by_one(most < pulses_a_read ? most : pulses_a_read);
}

void port_between_frames() {
    if (between_hook) between_hook();
}

void close_port() {
    if (close_hook) {
        close_hook();
    }
    // Counts calls, whether or not the port was open, so a second close shows in closes().
    ++close_count;
    open_now = false;
}

void append_run(std::vector<int>& bits, int value, int count) {
    bits.insert(bits.end(), count, value);
}

void append_bytes(std::vector<int>& bits, const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // From bit 7 down to bit 0: 0xA0 is added as 1, 0, 1, 0, 0, 0, 0, 0.
        for (int shift = 7; shift >= 0; --shift) {
            bits.push_back((bytes[i] >> shift) & 1);
        }
    }
}

std::vector<int> clean_stream(const unsigned char* frame_bytes) {
    std::vector<int> bits;
    // The three runs take 100 + 65 + 16 = 181 bits, so the frame's first bit has index 181, which
    // counts when a test places a loss or a hook inside the frame.
    append_run(bits, 1, 100);
    append_run(bits, 0, 65);
    append_run(bits, 0, 16);
    append_bytes(bits, frame_bytes, FRAME_BYTES);
    return bits;
}

std::vector<unsigned char> random_frame_bytes(unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(FRAME_BYTES);
    for (auto& byte : bytes) {
        // Keeps the low eight bits of each number. The standard fixes what mt19937 yields for a
        // seed, so the bytes are the same with any library.
        byte = static_cast<unsigned char>(generator());
    }
    return bytes;
}

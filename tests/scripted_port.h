#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "link/port.h"

// A port that plays a list of bits, linked in place of the real one.
namespace scripted_port {

// Thrown by read_bit once the script is used up, so that a capture that would wait for ever ends.
struct Exhausted {};

void load(std::vector<int> bits, bool open_fails = false);
// From the call that reads bit `index` (0 first) on, read_bit reports the port lost.
void lose_at(std::size_t index);
// The call that would read bit `index` answers PORT_RESTART instead; the next call reads it.
void restart_at(std::size_t index);
int restarts();
std::size_t bits_read();
// The most pulses one read_bits makes (after load: 1, as a port whose pulse is slow).
void read_at_most(int pulses);
int opens();
// The setting the last open_port was given: "(null)" for none.
std::string opened_setting();
int closes();
bool is_open();
// What port_description answers (after load: the serial port, nothing to say).
void describe_as(PortDescription description);
// What it answers from the restart on, as a fast path fallen back to a slower way.
void describe_after_restart(PortDescription description);
// What port_open_failure answers when the open fails (after load: no such port, ENOENT).
void fail_open_with(PortOpenFailure failure);
// The call that reads bit `index` raises `signal_number` as it answers, as a signal from outside
// would come in the middle of a pulse.
void raise_at(std::size_t index, int signal_number);
// What port_lost_reason answers (after load: a system error, EIO).
void lose_with(PortLostReason reason);
// What port_given_back answers after close_port (after load: true).
void give_back_fails(bool fails);
// Called as the call that reads bit `index` answers: what comes about in the middle of a run.
void at_bit(std::size_t index, std::function<void()> hook);
// Called by close_port before it marks the port closed.
void on_close(std::function<void()> hook);
// Called by port_between_frames (after load: nothing).
void on_between_frames(std::function<void()> hook);

}  // namespace scripted_port

// Stream building, most significant bit first as the device sends.
void append_run(std::vector<int>& bits, int value, int count);
void append_bytes(std::vector<int>& bits, const unsigned char* bytes, std::size_t count);
// idle ones, gap zeros, skipped bits and the frame, with no noise
std::vector<int> clean_stream(const unsigned char* frame_bytes);
// A frame's worth of bytes from a seeded generator: the same for the same seed.
std::vector<unsigned char> random_frame_bytes(unsigned seed);

#pragma once

// What a device set to send a series must send, worked out frame by frame as the emulator's
// documentation says it (and device_stream.py's series_frame does): frame k is the stream's frame
// with row (k - 2) mod 72 complemented and its first four bytes XORed with k, big-endian.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace series_frames {

constexpr int FRAME_BYTES = 13824;
constexpr int ROW_BYTES = 192;
constexpr int START_BITS = 100 + 65 + 16;
constexpr int PERIOD_BITS = START_BITS + FRAME_BYTES * 8;

inline std::vector<unsigned char> random_frame(unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> frame(FRAME_BYTES);
    for (auto& byte : frame) byte = static_cast<unsigned char>(generator());
    return frame;
}

inline std::vector<unsigned char> frame_of(std::vector<unsigned char> frame, long k) {
    if (k == 1) return frame;
    const long row = (k - 2) % (FRAME_BYTES / ROW_BYTES);
    for (long i = row * ROW_BYTES; i < (row + 1) * ROW_BYTES; ++i) frame[i] ^= 0xFF;
    frame[0] ^= static_cast<unsigned char>(k >> 24);
    frame[1] ^= static_cast<unsigned char>(k >> 16);
    frame[2] ^= static_cast<unsigned char>(k >> 8);
    frame[3] ^= static_cast<unsigned char>(k);
    return frame;
}

inline std::string start_pattern() { return std::string(100, '1') + std::string(81, '0'); }

inline std::string bits_of(const std::vector<unsigned char>& frame) {
    std::string bits;
    for (unsigned char byte : frame) {
        for (int b = 7; b >= 0; --b) bits += (byte >> b) & 1 ? '1' : '0';
    }
    return bits;
}

// A stream of idle ones, the start pattern and the frame, as a test's stream file holds it.
inline std::string stream_of(const std::vector<unsigned char>& frame) {
    return std::string(40, '1') + start_pattern() + bits_of(frame);
}

// Checks that `got`, the device's bits from its first edge, are `stream`, then frames 2 to
// `last` each after its start pattern, then `tail` levels to the end.
inline void expect_series(const std::string& got, const std::string& stream,
                          const std::vector<unsigned char>& frame, long last, char tail) {
    ASSERT_GE(got.size(), stream.size());
    EXPECT_TRUE(got.compare(0, stream.size(), stream) == 0) << "the stream itself";
    std::size_t at = stream.size();
    for (long k = 2; k <= last; ++k) {
        SCOPED_TRACE(k);
        ASSERT_GE(got.size(), at + PERIOD_BITS);
        EXPECT_EQ(got.substr(at, START_BITS), start_pattern());
        EXPECT_TRUE(got.compare(at + START_BITS, FRAME_BYTES * 8, bits_of(frame_of(frame, k))) == 0)
            << "frame " << k;
        at += PERIOD_BITS;
    }
    EXPECT_EQ(got.substr(at), std::string(got.size() - at, tail)) << "after frame " << last;
}

}  // namespace series_frames

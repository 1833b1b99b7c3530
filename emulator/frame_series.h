#pragma once

// The device's bits in order: first its stream, as the stream file has them; then, when it is
// set to send a series, frame after frame, each a start pattern (100 ones, 65 zeros, 16 skipped
// zeros) and frame k (k = 2, 3, ...): the stream's frame (its last 13824 bytes) with the bytes
// of row (k - 2) mod 72 complemented, a bar moving down a row a frame, and its first four bytes
// XORed with k as a 32-bit big-endian number; then the tail level. So every frame differs from
// the others, and device_stream.py's series_frame(frame, k) gives the same bytes.
//
// `frames`: 1 the stream alone (the default), 0 frames without end, K the stream's frame and
// K - 1 more. A stream shorter than a frame has none to repeat.

constexpr long SERIES_FRAME_BYTES = 13824;
constexpr long SERIES_ROW_BYTES = 192;
constexpr long SERIES_ROWS = SERIES_FRAME_BYTES / SERIES_ROW_BYTES;
constexpr long SERIES_FRAME_BITS = SERIES_FRAME_BYTES * 8;
constexpr long SERIES_START_ONES = 100;
constexpr long SERIES_START_ZEROS = 65 + 16;
constexpr long SERIES_START_BITS = SERIES_START_ONES + SERIES_START_ZEROS;
constexpr long SERIES_PERIOD_BITS = SERIES_START_BITS + SERIES_FRAME_BITS;

// What frame k (2 or more) XORs into byte `index` of the stream's frame.
inline unsigned series_mask(long k, long index) {
    unsigned mask = index / SERIES_ROW_BYTES == (k - 2) % SERIES_ROWS ? 0xFFu : 0u;
    if (index < 4)
        mask ^= static_cast<unsigned>(static_cast<unsigned long>(k) >> (8 * (3 - index))) & 0xFFu;
    return mask;
}

// The bit on the lines at the device's edge `index` (from 0) since it started.
inline int series_bit(const char* stream, long stream_bits, long index, long frames, int tail) {
    if (index < stream_bits) return stream[index];
    if (frames == 1 || stream_bits < SERIES_FRAME_BITS) return tail;
    const long after = index - stream_bits;
    const long k = 2 + after / SERIES_PERIOD_BITS;
    if (frames != 0 && k > frames) return tail;
    const long at = after % SERIES_PERIOD_BITS;
    if (at < SERIES_START_BITS) return at < SERIES_START_ONES ? 1 : 0;
    const long bit = at - SERIES_START_BITS;
    const int own = stream[stream_bits - SERIES_FRAME_BITS + bit];
    return own ^ static_cast<int>((series_mask(k, bit / 8) >> (7 - bit % 8)) & 1u);
}

#include "picture/colour.h"

#include <cstdint>

namespace {

// Green is 0.98 Y - 0.53 V' - 0.19 U' with the doubles nearest those gains, the first difference
// and then the second rounded to a 64-bit significand, the result rounded to a double. Each gain
// is a whole number of units of 2^-55, so every product and sum below is exact in such units.
// Green lies within (-92, 343), under 2^9, so its magnitude in units stays below 2^64: neither
// 64-bit rounding can drop a bit, and the only rounding is the last one, done here in integers
// so that it does not depend on the width of any floating-point type.
using Units = std::uint64_t;

constexpr int UNIT_BITS = 55;
constexpr double UNIT = 0x1p-55;
constexpr Units GAIN_Y = static_cast<Units>(0.98 * 0x1p55);
constexpr Units GAIN_V = static_cast<Units>(0.53 * 0x1p55);
constexpr Units GAIN_U = static_cast<Units>(0.19 * 0x1p55);
static_assert(GAIN_Y * UNIT == 0.98 && GAIN_V * UNIT == 0.53 && GAIN_U * UNIT == 0.19,
              "each gain is a whole number of units");
static_assert(UNIT_BITS + 9 <= 64, "a green magnitude fits 64 bits");

constexpr int DOUBLE_SIGNIFICAND_BITS = 53;
constexpr int CHROMA_OFFSET = 128;

// Adds gain * sample to the positive or the negative side of a sum.
void add_product(Units gain, int sample, Units& positive, Units& negative) {
    if (sample >= 0) {
        positive += gain * static_cast<Units>(sample);
    } else {
        negative += gain * static_cast<Units>(-sample);
    }
}

// Rounds to the nearest value with `bits` significant bits, ties to even.
Units round_significand(Units value, int bits) {
    int width = 0;  // significant bits in value, found by halving
    for (int shift = 32; shift > 0; shift /= 2) {
        if ((value >> (width + shift)) != 0) {
            width += shift;
        }
    }
    width += value != 0 ? 1 : 0;
    if (width <= bits) {
        return value;
    }
    const int dropped = width - bits;
    const Units half = Units{1} << (dropped - 1);
    const Units remainder = value & ((Units{1} << dropped) - 1);
    Units kept = value >> dropped;
    if (remainder > half || (remainder == half && (kept & 1) != 0)) {
        ++kept;
    }
    return kept << dropped;
}

double green(int y, int u_offset, int v_offset) {
    Units positive = 0;
    Units negative = 0;
    add_product(GAIN_Y, y, positive, negative);
    add_product(GAIN_V, -v_offset, positive, negative);
    add_product(GAIN_U, -u_offset, positive, negative);
    const bool below_zero = negative > positive;
    const Units magnitude = below_zero ? negative - positive : positive - negative;
    // At most 53 significant bits, so the conversion is exact, and so is the scaling by 2^-55.
    const double value =
        static_cast<double>(round_significand(magnitude, DOUBLE_SIGNIFICAND_BITS)) * UNIT;
    return below_zero ? -value : value;
}

unsigned char to_byte(double value) {
    if (value > 255) {
        value = 255;
    }
    if (!(value >= 0)) {
        value = 0;
    }
    return static_cast<unsigned char>(value);  // truncates toward zero
}

}  // namespace

Bgr convert_pixel(const FrameBuffer& frame, int row, int column) {
    const int base = row * ROW_BYTES + 2 * column;
    const int y = frame.bytes[base + 1];
    const int u = frame.bytes[column % 2 == 0 ? base : base - 2];
    const int v = frame.bytes[column % 2 == 0 ? base + 2 : base];
    const int u_offset = u - CHROMA_OFFSET;
    const int v_offset = v - CHROMA_OFFSET;
    return Bgr{to_byte(u_offset + y), to_byte(green(y, u_offset, v_offset)), to_byte(v_offset + y)};
}

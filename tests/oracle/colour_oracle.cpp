/*
 * Computes reference colours and a whole reference bitmap with MPFR, which fixes the precision and
 * rounding of each step whatever the machine's own floating point does. oracle_bitmap walks a
 * frame of packed pixel pairs and asks oracle_colour for each pixel.
 */
#include "tests/oracle/colour_oracle.h"

#include <mpfr.h>

namespace {

struct Numbers {
    mpfr_t gain_y, gain_v, gain_u;           // nearest doubles to the decimal gains
    mpfr_t product_y, product_v, product_u;  // wide enough to be exact
    mpfr_t first, second;                    // extended precision, 64-bit significand
    mpfr_t green;                            // double

    Numbers() {
        // MPFR's variable-length lists end at a null pointer, which needs the cast to be passed as
        // a pointer.
        mpfr_inits2(53, gain_y, gain_v, gain_u, green, static_cast<mpfr_ptr>(nullptr));
        mpfr_inits2(128, product_y, product_v, product_u, static_cast<mpfr_ptr>(nullptr));
        mpfr_inits2(64, first, second, static_cast<mpfr_ptr>(nullptr));
        mpfr_set_str(gain_y, "0.98", 10, MPFR_RNDN);
        mpfr_set_str(gain_v, "0.53", 10, MPFR_RNDN);
        mpfr_set_str(gain_u, "0.19", 10, MPFR_RNDN);
    }
};

int clamp_and_truncate(mpfr_srcptr value) {
    if (mpfr_cmp_si(value, 255) > 0) return 255;
    if (!(mpfr_cmp_si(value, 0) >= 0)) return 0;
    return static_cast<int>(mpfr_get_si(value, MPFR_RNDZ));
}

int clamp_integer(int value) { return value > 255 ? 255 : value < 0 ? 0 : value; }

}  // namespace

OracleColour oracle_colour(int y, int u, int v) {
    // Set up once per thread; the gains stay, the other numbers are overwritten by each call.
    thread_local Numbers n;
    const int u_offset = u - 128;
    const int v_offset = v - 128;
    mpfr_mul_si(n.product_y, n.gain_y, y, MPFR_RNDN);
    mpfr_mul_si(n.product_v, n.gain_v, v_offset, MPFR_RNDN);
    mpfr_mul_si(n.product_u, n.gain_u, u_offset, MPFR_RNDN);
    // Each subtraction rounds to 64 bits, so the order, V before U, is part of the result.
    mpfr_sub(n.first, n.product_y, n.product_v, MPFR_RNDN);
    mpfr_sub(n.second, n.first, n.product_u, MPFR_RNDN);
    // This second rounding, to 53 bits, can decide the truncated value: for y 100 and u and v 128,
    // second lies just under 98, rounds to 98 here, and would otherwise truncate to 97.
    mpfr_set(n.green, n.second, MPFR_RNDN);
    return OracleColour{clamp_integer(u_offset + y), clamp_and_truncate(n.green),
                        clamp_integer(v_offset + y)};
}

// Reads 72 rows of 192 bytes, so the frame must hold at least 13824.
std::vector<unsigned char> oracle_bitmap(const unsigned char* frame_bytes) {
    // The two headers as the file format lays them out for a 96 x 72, 24-bit picture.
    std::vector<unsigned char> file = {
        'B', 'M', 0x36, 0x51, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // 20790 bytes, pixels at 54
        40, 0, 0, 0, 96, 0, 0, 0, 72, 0, 0, 0, 1, 0, 24, 0,   // size, width, height,
                                                              // planes, bits
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A positive height in the header means the bottom row comes first. A row takes 288 bytes, a
    // multiple of 4, so it needs no padding.
    for (int row = 71; row >= 0; --row) {
        const unsigned char* groups = frame_bytes + row * 192;
        for (int pixel = 0; pixel < 96; ++pixel) {
            // Two neighbouring pixels share one U and one V: pixels 0 and 1 both read group 0.
            const unsigned char* group = groups + 4 * (pixel / 2);  // U, Y0, V, Y1
            const int y = pixel % 2 == 0 ? group[1] : group[3];
            const OracleColour colour = oracle_colour(y, group[0], group[2]);
            file.push_back(static_cast<unsigned char>(colour.blue));
            file.push_back(static_cast<unsigned char>(colour.green));
            file.push_back(static_cast<unsigned char>(colour.red));
        }
    }
    return file;
}

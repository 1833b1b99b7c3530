#pragma once

#include <vector>

// The colour arithmetic worked out with MPFR, step by step as the conversion is defined, with no
// code in common with the program's own.
struct OracleColour {
    int blue;
    int green;
    int red;
};

OracleColour oracle_colour(int y, int u, int v);

// The whole "output.bmp" a frame of 13824 UYVY bytes must give.
std::vector<unsigned char> oracle_bitmap(const unsigned char* frame_bytes);

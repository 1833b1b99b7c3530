// expected_bitmap FRAME OUT: writes the bitmap that FRAME (13824 UYVY bytes) must give, worked
// out by the MPFR oracle, for the black-box tests to compare a run's "output.bmp" against.
#include <cstdio>
#include <vector>

#include "tests/oracle/colour_oracle.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: expected_bitmap FRAME OUT\n");
        return 2;
    }
    std::vector<unsigned char> frame(13824);
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr || std::fread(frame.data(), 1, frame.size(), in) != frame.size()) {
        std::fprintf(stderr, "expected_bitmap: cannot read 13824 bytes from %s\n", argv[1]);
        return 1;
    }
    std::fclose(in);
    const std::vector<unsigned char> file = oracle_bitmap(frame.data());
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "expected_bitmap: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

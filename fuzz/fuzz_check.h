#pragma once

#include <cstdio>
#include <cstdlib>

// A property that failed: said on standard error, then an abort, which libFuzzer keeps the input
// of as a crash.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

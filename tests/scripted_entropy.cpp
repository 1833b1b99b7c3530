/*
 * Answers the process's getentropy calls from a script: while play has left words there, each call
 * takes the next one, and once stop empties it, calls reach the system's own function.
 */
#include "tests/scripted_entropy.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::vector<std::uint64_t> script;
std::size_t next_word = 0;

}  // namespace

namespace scripted_entropy {

void play(std::vector<std::uint64_t> words) {
    script = std::move(words);
    next_word = 0;
}

void stop() { script.clear(); }

}  // namespace scripted_entropy

extern "C" int getentropy(void* buffer, std::size_t length) {
    if (script.empty()) {
        using Real = int (*)(void*, std::size_t);
        // RTLD_NEXT finds the definition after this one; a plain call would recurse.
        static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getentropy"));
        return real(buffer, length);
    }
    // With two words, the third call gets the second again.
    const std::uint64_t word = script[std::min(next_word++, script.size() - 1)];
    std::memset(buffer, 0, length);
    // Bytes past the word's eight stay zero.
    std::memcpy(buffer, &word, std::min(length, sizeof word));
    return 0;
}

std::string temporary_name(std::uint64_t word) {
    char name[64];
    std::snprintf(name, sizeof name, "output.bmp.%012llx.tmp",
                  static_cast<unsigned long long>(word & 0xFFFFFFFFFFFFull));
    return name;
}

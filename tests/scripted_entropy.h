#pragma once

#include <cstdint>
#include <string>
#include <vector>

// getentropy, answered by the test program itself: while words are scripted, each call returns the
// next of them (the last one repeats), so that the temporary names the writer tries are known.
namespace scripted_entropy {

void play(std::vector<std::uint64_t> words);
// Back to the system's own entropy.
void stop();

}  // namespace scripted_entropy

// The temporary name the picture writer makes of `word`: "output.bmp.", the low 48 bits in hex,
// ".tmp".
std::string temporary_name(std::uint64_t word);

#pragma once

#include <string>

// The terminal seam for the fuzz targets: what is printed is kept, nothing reaches the real
// standard output or error.
namespace fuzz_terminal {
void reset();
const std::string& output();
const std::string& error();
}  // namespace fuzz_terminal

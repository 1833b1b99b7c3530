#pragma once

constexpr int EXIT_CAPTURED = 0;
constexpr int EXIT_FAILED = -1;

// One whole capture: port, frame, "output.bmp", port released. Returns the exit status.
int run_capture();

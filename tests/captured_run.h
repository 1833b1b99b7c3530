#pragma once

#include <string>
#include <vector>

struct Outcome {
    int status;
    std::string printed;
    std::string on_error;
};

// A run with these arguments after the program's name, speaking `language` (CAPTURE_LANG), with
// standard error no terminal and the scripted clock moving `ms_per_reading` each time it is read;
// standard output and error captured.
Outcome captured_run(std::vector<const char*> arguments, const char* language,
                     long long ms_per_reading);

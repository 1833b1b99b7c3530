/*
 * Runs the program's entry function inside a test and returns its status and both output streams.
 */
#include "tests/captured_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "run/run_capture.h"
#include "tests/scripted_terminal.h"

Outcome captured_run(std::vector<const char*> arguments, const char* language,
                     long long ms_per_reading) {
    arguments.insert(arguments.begin(), "capture");
    // argv ends with a null pointer, which the count passed below leaves out.
    arguments.push_back(nullptr);
    setenv("CAPTURE_LANG", language, 1);
    scripted_terminal::reset(false, ms_per_reading);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_capture(static_cast<int>(arguments.size()) - 1, arguments.data());
    // Removed again so that the language does not carry over into later tests.
    unsetenv("CAPTURE_LANG");
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string printed = testing::internal::GetCapturedStdout();
    return Outcome{status, printed, testing::internal::GetCapturedStderr()};
}

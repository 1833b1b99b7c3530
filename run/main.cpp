/*
 * Runs the capture between run_end_start and run_end_finish, whose result becomes the exit status.
 */
#include "common/run_end.h"
#include "run/run_capture.h"

int main(int argc, char** argv) {
    run_end_start();
    return run_end_finish(run_capture(argc, argv));
}

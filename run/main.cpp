#include "run/run_capture.h"

int main(int argc, char** argv) { return run_capture(argc, argv); }

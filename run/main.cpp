#include "run/run_capture.h"

// Arguments are accepted and ignored.
int main() { return run_capture(); }

#pragma once

#include "link/port.h"

// POSIX only: the tty at `path` opened for exclusive use, as the port holds it: locked against
// other programs and with RTS deasserted. -1 when it cannot be had, and then `failure`, when
// given, says why. The chooser opens the port with it, and a give-back opens the adapter's tty
// again with it.
int open_locked_tty(const char* path, PortOpenFailure* failure = nullptr);

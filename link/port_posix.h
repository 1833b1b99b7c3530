#pragma once

// POSIX only. open_port opens the named port through this; the tests open a pty with it instead.

#include "link/tty_open.h"

bool open_port_path(const char* path);

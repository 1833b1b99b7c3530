#pragma once

// POSIX only. open_port opens the named port through this; the tests open a pty with it instead.

bool open_port_path(const char* path);

// The tty at `path` opened for exclusive use, as open_port_path holds it: locked against other
// programs and with RTS deasserted. -1 when it cannot be had.
int open_locked_tty(const char* path);

#pragma once

// A write for people to a terminal (POSIX) that cannot hold the run's end up. Until a signal is
// recorded it waits as writes do: a terminal that reads slowly only makes the run slower. Once one
// is, the write never waits: it is made only when the terminal takes bytes at once, and without
// blocking, so that output stopped by Ctrl+S stays stopped and the run ends all the same.

#include <sys/types.h>
#include <sys/uio.h>

// writev's result; -1 with EAGAIN when a signal has been recorded and the terminal takes nothing.
ssize_t terminal_write(int fd, const iovec* pieces, int count);

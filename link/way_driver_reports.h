#pragma once

// Linux only: the tty of a USB serial adapter whose driver answers a status read from its copy of
// the adapter's last line-state report, read as reported_lines.h sets out: TIOCMIWAIT bounded by a
// timer of its own, TIOCGICOUNT where the driver has it. A signal recorded by the run's end ends a
// wait at once, and the capture with it.

#include "link/reported_lines.h"
#include "link/way.h"

// Takes the open tty of a USB adapter, whose place tells the driver and the endpoint's interval;
// the tty stays the chooser's to close. Declined when the port is lost while the lines settle.
Offer driver_reports_take(TtyOffer& offer);

// As read_bit. After PORT_LOST errno holds the failed call's error, or is 0 where the bit read
// may have been stale (driver_reports_stale()).
int driver_reports_read_bit();
bool driver_reports_stale();

// One wait of the taken tty's line logic: for a change of its lines, until `until_us` on
// driver_reports_now_us()'s clock.
WaitEnd driver_reports_wait(long long until_us);
long long driver_reports_now_us();

// Deletes the waits' timer; the tty stays open.
void driver_reports_close();

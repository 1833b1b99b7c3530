#pragma once

// Linux only: the adapter's tty as it was opened, to know it when its driver makes it again after
// a take-over. The tests link a scripted one in its place.

#include <limits.h>
#include <sys/types.h>

#include "link/usb_sysfs.h"

struct TtyNode {
    char path[PATH_MAX];
    char name[USB_NAME_BYTES];  // the kernel's name, "ttyUSB0"
    dev_t rdev;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// Notes the open tty `tty_fd`, opened from `path`, whose kernel name is `name`. False when the
// node at the path is not that tty.
bool tty_node_note(TtyNode& node, int tty_fd, const char* path, const char* name);

// The kernel's tty of the old name is registered again with the old device number, and the node
// at the path is as before: the same device, owner, group and mode (udev sets the group a moment
// after the node appears).
bool tty_node_back(const TtyNode& node);

// The tty opened again by its path as open_locked_tty opens it, once it is registered again;
// opening it is also what shows that it can be opened as before. -1 when it cannot be yet.
int tty_node_reopen(const TtyNode& node);

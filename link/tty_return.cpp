/*
 * Records a tty's device number, owner, group and mode while it is open, and later checks sysfs
 * and the path against that record to tell whether the same node exists again. tty_node_note must
 * have succeeded first, since the other two functions compare with what it stored, and both ask
 * sysfs before they touch the path.
 */
#include "link/tty_return.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "link/tty_open.h"

namespace {

// The dev file holds "major:minor": "188:0" is parsed to 188 and 0, and makedev of the pair must
// equal the noted rdev. A missing or unreadable file counts as not registered.
bool registered(const TtyNode& node) {
    char path[96], text[32];
    snprintf(path, sizeof path, "/sys/class/tty/%s/dev", node.name);
    FILE* file = fopen(path, "r");
    if (file == nullptr) return false;
    const bool got = fgets(text, sizeof text, file) != nullptr;
    fclose(file);
    unsigned major_number = 0, minor_number = 0;
    return got && sscanf(text, "%u:%u", &major_number, &minor_number) == 2 &&
           makedev(major_number, minor_number) == node.rdev;
}

}  // namespace

bool tty_node_note(TtyNode& node, int tty_fd, const char* path, const char* name) {
    node = TtyNode{};
    struct stat opened {};
    if (fstat(tty_fd, &opened) != 0 ||
        snprintf(node.path, sizeof node.path, "%s", path) >= static_cast<int>(sizeof node.path) ||
        snprintf(node.name, sizeof node.name, "%s", name) >= static_cast<int>(sizeof node.name)) {
        return false;
    }
    // What stat of the path shows, which is what a later open meets (fstat of a devtmpfs node
    // gives the same).
    struct stat at_path {};
    if (stat(path, &at_path) != 0 || at_path.st_rdev != opened.st_rdev) return false;
    node.rdev = opened.st_rdev;
    node.uid = at_path.st_uid;
    node.gid = at_path.st_gid;
    node.mode = at_path.st_mode;
    return true;
}

bool tty_node_back(const TtyNode& node) {
    struct stat now {};
    return registered(node) && stat(node.path, &now) == 0 && S_ISCHR(now.st_mode) &&
           now.st_rdev == node.rdev && now.st_uid == node.uid && now.st_gid == node.gid &&
           now.st_mode == node.mode;
}

int tty_node_reopen(const TtyNode& node) {
    if (!registered(node)) return -1;
    const int fd = open_locked_tty(node.path);
    if (fd < 0) return -1;
    struct stat opened {};
    // Checked on the descriptor, because the path may have come to name another node since
    // registered() looked.
    if (fstat(fd, &opened) != 0 || opened.st_rdev != node.rdev) {
        close(fd);
        return -1;
    }
    return fd;
}

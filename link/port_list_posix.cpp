#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "link/port_list.h"
#include "link/usb_ways_setting.h"

namespace {

constexpr const char* TTY_CLASS = "/sys/class/tty";
constexpr const char* BY_ID = "/dev/serial/by-id";

#ifdef CAPTURE_USB_FAST_PATHS
constexpr bool FAST_PATHS_BUILT = true;
#else
constexpr bool FAST_PATHS_BUILT = false;
#endif

// As much of `from` as fits, after what `to` holds already, with its terminating zero.
void append_text(char* to, int bytes, const char* from) {
    int at = static_cast<int>(strlen(to));
    for (; *from != '\0' && at < bytes - 1; ++from) to[at++] = *from;
    to[at] = '\0';
}

// The first line of a sysfs file, without its line end; "" when it cannot be read.
void read_line(const char* path, char* text, int bytes) {
    text[0] = '\0';
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return;
    if (std::fgets(text, bytes, file) == nullptr) text[0] = '\0';
    std::fclose(file);
    text[strcspn(text, "\n")] = '\0';
}

// The last part of the link at `path`: the driver's name from ".../driver".
void link_name(const char* path, char* text, int bytes) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path, target, sizeof target - 1);
    text[0] = '\0';
    if (length <= 0) return;
    target[length] = '\0';
    const char* slash = strrchr(target, '/');
    append_text(text, bytes, slash != nullptr ? slash + 1 : target);
}

// The tty's driver: on newer kernels a UART's tty sits under the serial core's own port and
// controller devices ("port", "ctrl"), whose parent has the UART's driver ("serial8250",
// "serial" for one found by PnP).
void find_driver(const char* tty, char* driver, int bytes) {
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%s/device/driver", TTY_CLASS, tty);
    for (int level = 0; level < 3; ++level) {
        link_name(path, driver, bytes);
        if (strcmp(driver, "port") != 0 && strcmp(driver, "ctrl") != 0) return;
        char* end = strrchr(path, '/');
        if (end == nullptr || end - path > static_cast<long>(sizeof path) - 12) return;
        std::snprintf(end, sizeof path - static_cast<size_t>(end - path), "/../driver");
    }
}

// A placeholder serial-core port, with no UART found behind it, says type 0.
bool placeholder_uart(const char* tty) {
    char path[PATH_MAX];
    char type[16];
    std::snprintf(path, sizeof path, "%s/%s/type", TTY_CLASS, tty);
    read_line(path, type, sizeof type);
    return strcmp(type, "0") == 0;
}

// The USB device the tty's device sits under: the nearest directory above it with an idVendor.
bool find_usb_device(const char* tty, char (&device)[PATH_MAX]) {
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%s/device", TTY_CLASS, tty);
    if (realpath(path, device) == nullptr) return false;
    for (;;) {
        char vendor[PATH_MAX + 16];
        std::snprintf(vendor, sizeof vendor, "%s/idVendor", device);
        if (access(vendor, R_OK) == 0) return true;
        char* slash = strrchr(device, '/');
        if (slash == nullptr || slash == device) return false;
        *slash = '\0';
    }
}

void read_usb(const char* device, ListedPort& port, bool& node_writable) {
    char path[PATH_MAX + 16];
    char vendor[16], product[16], bus[16], address[16];
    std::snprintf(path, sizeof path, "%s/idVendor", device);
    read_line(path, vendor, sizeof vendor);
    std::snprintf(path, sizeof path, "%s/idProduct", device);
    read_line(path, product, sizeof product);
    std::snprintf(port.usb_id, sizeof port.usb_id, "%.4s:%.4s", vendor, product);
    std::snprintf(path, sizeof path, "%s/product", device);
    read_line(path, port.product, sizeof port.product);
    std::snprintf(path, sizeof path, "%s/busnum", device);
    read_line(path, bus, sizeof bus);
    std::snprintf(path, sizeof path, "%s/devnum", device);
    read_line(path, address, sizeof address);
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", atoi(bus), atoi(address));
    node_writable = access(node, R_OK | W_OK) == 0;
}

// The /dev/serial/by-id link that leads to /dev/<tty>, if any.
void find_by_id(const char* tty, ListedPort& port) {
    DIR* directory = opendir(BY_ID);
    if (directory == nullptr) return;
    char wanted[PATH_MAX];
    std::snprintf(wanted, sizeof wanted, "/dev/%s", tty);
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        char path[PATH_MAX];
        char target[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/%s", BY_ID, entry->d_name);
        if (realpath(path, target) != nullptr && strcmp(target, wanted) == 0) {
            append_text(port.other_name, sizeof port.other_name, path);
            break;
        }
    }
    closedir(directory);
}

int by_name(const void* a, const void* b) {
    return strverscmp(static_cast<const ListedPort*>(a)->name,
                      static_cast<const ListedPort*>(b)->name);
}

}  // namespace

int list_ports(ListedPort (&ports)[MOST_LISTED_PORTS]) {
    DIR* directory = opendir(TTY_CLASS);
    if (directory == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (count == MOST_LISTED_PORTS) break;
        if (entry->d_name[0] == '.') continue;
        char path[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/%s/device", TTY_CLASS, entry->d_name);
        if (access(path, F_OK) != 0) continue;  // a virtual terminal, a pty: no device
        if (placeholder_uart(entry->d_name)) continue;
        char driver[PORT_LABEL_BYTES];
        find_driver(entry->d_name, driver, sizeof driver);
        ListedPort& port = ports[count++];
        port = ListedPort{};
        append_text(port.name, sizeof port.name, "/dev/");
        append_text(port.name, sizeof port.name, entry->d_name);
        bool node_writable = false;
        char device[PATH_MAX];
        const bool usb = find_usb_device(entry->d_name, device);
        if (usb) read_usb(device, port, node_writable);
        find_by_id(entry->d_name, port);
        port.description = way_for_port(
            PortFacts{driver, usb, node_writable, usb_ways_turned_off(), FAST_PATHS_BUILT});
    }
    closedir(directory);
    qsort(ports, static_cast<size_t>(count), sizeof ports[0], by_name);
    return count;
}

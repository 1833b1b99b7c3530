#include "link/usb_sysfs.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int SYSFS_TEXT_BYTES = 32;

// Gives the attribute's first line, at most 31 characters, without its newline; the exact
// comparisons with "Interrupt", "in" and "ms" would fail if the newline stayed.
bool read_text(const char* directory, const char* name, char (&text)[SYSFS_TEXT_BYTES]) {
    char path[PATH_MAX + 64];
    if (snprintf(path, sizeof path, "%s/%s", directory, name) >= static_cast<int>(sizeof path)) {
        return false;
    }
    FILE* file = fopen(path, "r");
    if (file == nullptr) return false;
    const bool got = fgets(text, sizeof text, file) != nullptr;
    fclose(file);
    if (got) text[strcspn(text, "\n")] = '\0';
    return got;
}

// -1 for none, or one no int holds: the kernel writes small unsigned numbers, and a value cut
// to an int could look like a real interface, bus or address.
long read_number(const char* directory, const char* name, int base) {
    char text[SYSFS_TEXT_BYTES];
    if (!read_text(directory, name, text)) return -1;
    char* end = nullptr;
    const long value = strtol(text, &end, base);
    return end != text && value >= 0 && value <= INT_MAX ? value : -1;
}

// The last part of the link's target: a driver's or a tty's name.
bool link_name(const char* directory, const char* name, char (&out)[USB_NAME_BYTES]) {
    char link[PATH_MAX + 64], target[PATH_MAX];
    if (snprintf(link, sizeof link, "%s/%s", directory, name) >= static_cast<int>(sizeof link)) {
        return false;
    }
    // readlink does not terminate what it writes, so one byte is kept back for the '\0'.
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    const char* last = strrchr(target, '/');
    return snprintf(out, sizeof out, "%s", last != nullptr ? last + 1 : target) <
           static_cast<int>(sizeof out);
}

// sysfs writes an endpoint's interval as "1ms" or "125us".
int interval_us(const char* text) {
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    if (end == text || value < 0 || value > INT_MAX / 1000) return 0;
    if (strcmp(end, "ms") == 0) return static_cast<int>(value * 1000);
    if (strcmp(end, "us") == 0) return static_cast<int>(value);
    return 0;
}

int interrupt_in_interval(const char* interface_directory) {
    DIR* directory = opendir(interface_directory);
    if (directory == nullptr) return 0;
    int found = 0;
    // Ends at the first interrupt-IN endpoint with a usable interval; one that yields 0 lets the
    // search go on.
    for (dirent* entry; found == 0 && (entry = readdir(directory)) != nullptr;) {
        if (strncmp(entry->d_name, "ep_", 3) != 0) continue;
        char endpoint[PATH_MAX];
        if (snprintf(endpoint, sizeof endpoint, "%s/%s", interface_directory, entry->d_name) >=
            static_cast<int>(sizeof endpoint)) {
            continue;
        }
        char type[SYSFS_TEXT_BYTES], direction[SYSFS_TEXT_BYTES], interval[SYSFS_TEXT_BYTES];
        if (read_text(endpoint, "type", type) && strcmp(type, "Interrupt") == 0 &&
            read_text(endpoint, "direction", direction) && strcmp(direction, "in") == 0 &&
            read_text(endpoint, "interval", interval)) {
            found = interval_us(interval);
        }
    }
    closedir(directory);
    return found;
}

}  // namespace

bool find_usb_serial(int tty_fd, UsbSerialPlace& place) {
    struct stat tty {};
    if (fstat(tty_fd, &tty) != 0 || !S_ISCHR(tty.st_mode)) return false;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/sys/dev/char/%u:%u", major(tty.st_rdev), minor(tty.st_rdev));
    if (realpath(link, path) == nullptr) return false;
    return find_usb_serial_at(path, place);
}

bool find_usb_serial_at(const char* tty_directory, UsbSerialPlace& place) {
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s", tty_directory) >= static_cast<int>(sizeof path)) {
        return false;
    }
    place = UsbSerialPlace{};
    const char* tty_last = strrchr(path, '/');
    if (tty_last == nullptr || snprintf(place.tty_name, sizeof place.tty_name, "%s",
                                        tty_last + 1) >= static_cast<int>(sizeof place.tty_name)) {
        return false;
    }
    // Up from the tty to the first directory that is a USB interface; its parent is the device.
    for (char* slash; (slash = strrchr(path, '/')) != nullptr && slash != path;) {
        *slash = '\0';
        const long interface_number = read_number(path, "bInterfaceNumber", 16);
        if (interface_number < 0) continue;
        if (!link_name(path, "driver", place.driver)) return false;
        place.interface_number = static_cast<int>(interface_number);
        place.interrupt_in_us = interrupt_in_interval(path);
        char device[PATH_MAX];
        snprintf(device, sizeof device, "%s", path);
        *strrchr(device, '/') = '\0';
        place.bus = static_cast<int>(read_number(device, "busnum", 10));
        place.address = static_cast<int>(read_number(device, "devnum", 10));
        place.vendor = static_cast<unsigned>(read_number(device, "idVendor", 16));
        place.product = static_cast<unsigned>(read_number(device, "idProduct", 16));
        place.bcd_device = static_cast<unsigned>(read_number(device, "bcdDevice", 16));
        const long speed = read_number(device, "speed", 10);
        place.speed_mbps = speed > 0 ? static_cast<int>(speed) : 0;
        return place.bus > 0 && place.address > 0;
    }
    return false;
}

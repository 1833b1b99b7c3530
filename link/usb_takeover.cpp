#include "link/usb_takeover.h"

#include <fcntl.h>
#include <libusb.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "link/port_posix.h"

namespace {

constexpr int RETURN_POLL_MS = 10;
// The kernel frees the old tty's number in work it queues at the last close, on this CPU; a pause
// lets that work run before the driver is attached again and takes a number.
constexpr int RELEASE_PAUSE_MS = 20;

const int HELD_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int HELD_COUNT = sizeof HELD_SIGNALS / sizeof HELD_SIGNALS[0];
struct sigaction previous_actions[HELD_COUNT];
bool holding = false;
volatile sig_atomic_t caught_signal = 0;

void on_signal(int signal_number) { caught_signal = signal_number; }

// Signals that were ignored stay ignored.
void hold_signals() {
    caught_signal = 0;
    for (int i = 0; i < HELD_COUNT; ++i) {
        sigaction(HELD_SIGNALS[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(HELD_SIGNALS[i], &action, nullptr);
    }
    holding = true;
}

long long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void pause_ms(int ms) {
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

// The kernel's tty of the old name is registered again, with the old device number.
bool tty_registered(const UsbTakeover& takeover) {
    char path[96], text[32];
    snprintf(path, sizeof path, "/sys/class/tty/%s/dev", takeover.tty_name);
    FILE* file = fopen(path, "r");
    if (file == nullptr) return false;
    const bool got = fgets(text, sizeof text, file) != nullptr;
    fclose(file);
    unsigned major_number = 0, minor_number = 0;
    return got && sscanf(text, "%u:%u", &major_number, &minor_number) == 2 &&
           makedev(major_number, minor_number) == takeover.rdev;
}

// The node at the path is the old tty as it was: the same device, owner, group and mode (udev
// sets the group a moment after the node appears).
bool node_as_before(const UsbTakeover& takeover) {
    struct stat node {};
    return stat(takeover.tty_path, &node) == 0 && S_ISCHR(node.st_mode) &&
           node.st_rdev == takeover.rdev && node.st_uid == takeover.uid &&
           node.st_gid == takeover.gid && node.st_mode == takeover.mode;
}

// Opened again by its path, for the kernel's path to go on with. Opening it is also what shows
// that it can be opened as before.
int reopen_tty(const UsbTakeover& takeover) {
    if (!tty_registered(takeover)) return -1;
    const int fd = open_locked_tty(takeover.tty_path);
    if (fd < 0) return -1;
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_rdev != takeover.rdev) {
        close(fd);
        return -1;
    }
    return fd;
}

// HUPCL as it was, on a tty that is still open.
void set_hang_up(int tty_fd, bool hang_up) {
    termios settings{};
    if (tcgetattr(tty_fd, &settings) != 0) return;
    if (hang_up)
        settings.c_cflag |= HUPCL;
    else
        settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(tty_fd, TCSANOW, &settings);
}

}  // namespace

bool usb_takeover_open(UsbTakeover& takeover, const UsbSerialPlace& place, int tty_fd,
                       const char* tty_path) {
    takeover = UsbTakeover{};
    takeover.tty_fd = -1;
    struct stat node {};
    if (fstat(tty_fd, &node) != 0 ||
        snprintf(takeover.tty_path, sizeof takeover.tty_path, "%s", tty_path) >=
            static_cast<int>(sizeof takeover.tty_path) ||
        snprintf(takeover.tty_name, sizeof takeover.tty_name, "%s", place.tty_name) >=
            static_cast<int>(sizeof takeover.tty_name)) {
        return false;
    }
    // What stat of the path shows, which is what a later open meets (fstat of a devtmpfs node
    // gives the same).
    struct stat at_path {};
    if (stat(tty_path, &at_path) != 0 || at_path.st_rdev != node.st_rdev) return false;
    takeover.rdev = node.st_rdev;
    takeover.uid = at_path.st_uid;
    takeover.gid = at_path.st_gid;
    takeover.mode = at_path.st_mode;
    takeover.interface_number = place.interface_number;
    if (libusb_init(&takeover.context) != 0) {
        takeover.context = nullptr;
        return false;
    }
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(takeover.context, &devices);
    for (ssize_t i = 0; i < count && takeover.handle == nullptr; ++i) {
        if (libusb_get_bus_number(devices[i]) == place.bus &&
            libusb_get_device_address(devices[i]) == place.address &&
            libusb_open(devices[i], &takeover.handle) != 0) {
            takeover.handle = nullptr;
        }
    }
    if (count >= 0) libusb_free_device_list(devices, 1);
    if (takeover.handle == nullptr) {
        usb_takeover_close(takeover);
        return false;
    }
    takeover.tty_fd = tty_fd;
    return true;
}

void usb_takeover_close(UsbTakeover& takeover) {
    if (takeover.handle != nullptr) libusb_close(takeover.handle);
    if (takeover.context != nullptr) libusb_exit(takeover.context);
    takeover.handle = nullptr;
    takeover.context = nullptr;
    takeover.tty_fd = -1;
}

bool usb_takeover_claim(UsbTakeover& takeover) {
    hold_signals();
    termios settings{};
    takeover.hang_up_on_close =
        tcgetattr(takeover.tty_fd, &settings) != 0 || (settings.c_cflag & HUPCL) != 0;
    // The driver's hang-up at the detach would drop DTR, and the device may draw its power there.
    set_hang_up(takeover.tty_fd, false);
    const int detach = libusb_detach_kernel_driver(takeover.handle, takeover.interface_number);
    if (detach != 0 && detach != LIBUSB_ERROR_NOT_FOUND) {
        set_hang_up(takeover.tty_fd, takeover.hang_up_on_close);
        usb_release_signals();
        return false;
    }
    takeover.detached = detach == 0;
    if (!takeover.detached) {
        // No driver on the interface although the tty is open: not ours to take.
        set_hang_up(takeover.tty_fd, takeover.hang_up_on_close);
        usb_release_signals();
        return false;
    }
    takeover.claimed = libusb_claim_interface(takeover.handle, takeover.interface_number) == 0;
    return takeover.claimed;
}

int usb_give_back(UsbTakeover& takeover, bool reopen) {
    // The old tty must be gone before the driver makes a new one, or it takes another number.
    if (takeover.tty_fd >= 0) {
        close(takeover.tty_fd);
        pause_ms(RELEASE_PAUSE_MS);
    }
    takeover.tty_fd = -1;
    bool gone = false;
    if (takeover.claimed) {
        gone = libusb_release_interface(takeover.handle, takeover.interface_number) ==
               LIBUSB_ERROR_NO_DEVICE;
    }
    if (takeover.detached && !gone) {
        libusb_attach_kernel_driver(takeover.handle, takeover.interface_number);
    }
    const bool was_detached = takeover.detached;
    takeover.claimed = false;
    takeover.detached = false;
    usb_takeover_close(takeover);
    // An adapter off the bus brings no tty back.
    if (!was_detached || gone) return -1;
    for (const long long end = now_ms() + TTY_RETURN_MS;; pause_ms(RETURN_POLL_MS)) {
        if (reopen) {
            const int fd = reopen_tty(takeover);
            if (fd >= 0) return fd;
        } else if (tty_registered(takeover) && node_as_before(takeover)) {
            return 0;
        }
        if (now_ms() >= end) return -1;
    }
}

bool usb_signal_caught() { return caught_signal != 0; }

void usb_release_signals() {
    if (!holding) return;
    holding = false;
    for (int i = 0; i < HELD_COUNT; ++i) sigaction(HELD_SIGNALS[i], &previous_actions[i], nullptr);
    if (caught_signal != 0) raise(caught_signal);  // now with its own action: the program ends
}

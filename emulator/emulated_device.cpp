// The capture device, emulated inside the program under test: preloaded (LD_PRELOAD), it answers
// the modem-line ioctls on one terminal device, found by its device number, and passes every
// other call through. On each rising edge of RTS it presents the next bit of its stream on the
// chosen status lines; at exit it writes down what the program did to the lines.
//
// EMULATED_DEVICE_RDEV     st_rdev of the terminal device to answer for (required)
// EMULATED_DEVICE_STREAM   file of '0' and '1' characters: the bits, in order
// EMULATED_DEVICE_TAIL     level presented once the stream is used up: 0 (default) or 1
// EMULATED_DEVICE_LINES    cts (default), dsr, ri, dcd, all, or rotate (cts, dsr, ri, dcd in turn)
// EMULATED_DEVICE_KILL_AT  rising edge at which the process is killed (SIGKILL), to cut a run short
// EMULATED_DEVICE_REPORT   path prefix; a process that used the device writes PREFIX.PID at exit
// EMULATED_DEVICE_READY    file created at the first call on the device
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using RealIoctl = int (*)(int, unsigned long, void*);
using RealClose = int (*)(int);

// Constant-initialised, so that it is ready before any constructor calls into us.
struct Device {
    bool loaded = false;      // the settings have been read
    bool configured = false;  // there is a device to answer for
    dev_t rdev = 0;
    char* stream = nullptr;  // bits, 0 or 1
    long stream_bits = 0;
    int tail = 0;
    const char* lines = "cts";
    long kill_at = -1;
    const char* report = nullptr;
    const char* ready = nullptr;

    int fd = -1;  // the last descriptor found to be the device
    bool used = false;
    bool rts = true;  // a serial open raises RTS and DTR
    bool dtr = true;
    int present = 0;  // the bit on the lines now; nothing before the first edge
    long pulses = 0;
    long status_reads = 0;
    long low_reads = 0;   // status read with RTS low
    long rts_raises = 0;  // TIOCMBIS with RTS
    long rts_lowers = 0;  // TIOCMBIC with RTS
    long line_sets = 0;   // TIOCMSET
    long dtr_changes = 0;
};

Device device;
RealIoctl real_ioctl = nullptr;
RealClose real_close = nullptr;

void load_stream(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "emulated device: cannot read %s\n", path);
        std::_Exit(126);
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::rewind(file);
    device.stream = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '0' || c == '1') {
            device.stream[device.stream_bits++] = static_cast<char>(c - '0');
        }
    }
    std::fclose(file);
}

// Called from the wrappers on their first use, which may come before this library's constructors.
void configure() {
    device.loaded = true;
    real_ioctl = reinterpret_cast<RealIoctl>(dlsym(RTLD_NEXT, "ioctl"));
    real_close = reinterpret_cast<RealClose>(dlsym(RTLD_NEXT, "close"));
    const char* rdev = std::getenv("EMULATED_DEVICE_RDEV");
    if (rdev == nullptr || *rdev == '\0') {
        return;
    }
    device.rdev = static_cast<dev_t>(std::strtoull(rdev, nullptr, 10));
    if (const char* stream = std::getenv("EMULATED_DEVICE_STREAM")) {
        load_stream(stream);
    }
    if (const char* tail = std::getenv("EMULATED_DEVICE_TAIL")) {
        device.tail = std::atoi(tail) != 0 ? 1 : 0;
    }
    if (const char* lines = std::getenv("EMULATED_DEVICE_LINES")) {
        device.lines = lines;
    }
    if (const char* kill_at = std::getenv("EMULATED_DEVICE_KILL_AT")) {
        device.kill_at = std::atol(kill_at);
    }
    device.report = std::getenv("EMULATED_DEVICE_REPORT");
    device.ready = std::getenv("EMULATED_DEVICE_READY");
    device.configured = true;
}

__attribute__((destructor)) void write_report() {
    if (!device.used || device.report == nullptr) {
        return;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s.%ld", device.report, static_cast<long>(getpid()));
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        return;
    }
    std::fprintf(file,
                 "pulses %ld\nstatus_reads %ld\nlow_reads %ld\nrts_raises %ld\nrts_lowers %ld\n"
                 "line_sets %ld\ndtr_changes %ld\nrts_at_exit %d\n",
                 device.pulses, device.status_reads, device.low_reads, device.rts_raises,
                 device.rts_lowers, device.line_sets, device.dtr_changes, device.rts ? 1 : 0);
    std::fclose(file);
}

bool is_device(int fd) {
    if (!device.configured) {
        return false;
    }
    if (fd == device.fd) {
        return true;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != device.rdev) {
        return false;
    }
    device.fd = fd;
    if (!device.used && device.ready != nullptr) {
        std::FILE* ready = std::fopen(device.ready, "w");
        if (ready != nullptr) std::fclose(ready);
    }
    device.used = true;
    return true;
}

int status_lines() {
    static const int rotation[] = {TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CD};
    const char* lines = device.lines;
    if (std::strcmp(lines, "dsr") == 0) return TIOCM_DSR;
    if (std::strcmp(lines, "ri") == 0) return TIOCM_RNG;
    if (std::strcmp(lines, "dcd") == 0) return TIOCM_CD;
    if (std::strcmp(lines, "all") == 0) return TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD;
    if (std::strcmp(lines, "rotate") == 0) return rotation[device.pulses % 4];
    return TIOCM_CTS;
}

void set_lines(bool rts, bool dtr) {
    if (dtr != device.dtr) {
        ++device.dtr_changes;
        device.dtr = dtr;
    }
    if (rts && !device.rts) {
        ++device.pulses;
        const long next = device.pulses - 1;
        device.present = next < device.stream_bits ? device.stream[next] : device.tail;
        if (device.pulses == device.kill_at) {
            kill(getpid(), SIGKILL);
        }
    }
    device.rts = rts;
}

int answer(unsigned long request, void* argument) {
    int* bits = static_cast<int*>(argument);
    switch (request) {
        case TIOCMBIS:
            if (*bits & TIOCM_RTS) ++device.rts_raises;
            set_lines(device.rts || (*bits & TIOCM_RTS), device.dtr || (*bits & TIOCM_DTR));
            return 0;
        case TIOCMBIC:
            if (*bits & TIOCM_RTS) ++device.rts_lowers;
            set_lines(device.rts && !(*bits & TIOCM_RTS), device.dtr && !(*bits & TIOCM_DTR));
            return 0;
        case TIOCMSET:
            ++device.line_sets;
            set_lines((*bits & TIOCM_RTS) != 0, (*bits & TIOCM_DTR) != 0);
            return 0;
        case TIOCMGET:
            ++device.status_reads;
            if (!device.rts) ++device.low_reads;
            *bits = (device.rts ? TIOCM_RTS : 0) | (device.dtr ? TIOCM_DTR : 0) |
                    (device.present ? status_lines() : 0);
            return 0;
        default:
            return -2;
    }
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (!device.loaded) configure();
    if (is_device(fd)) {
        const int result = answer(request, argument);
        if (result != -2) {
            return result;
        }
    }
    return real_ioctl(fd, request, argument);
}

extern "C" int close(int fd) {
    if (fd == device.fd) {
        device.fd = -1;
    }
    if (!device.loaded) configure();
    return real_close(fd);
}

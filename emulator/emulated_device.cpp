// The capture device, emulated inside the program under test: preloaded (LD_PRELOAD), it answers
// the modem-line ioctls on one terminal device, found by its device number, and passes every
// other call through. On each rising edge of RTS it presents the next bit of its stream on the
// chosen status lines; at exit it writes down what the program did to the lines.
//
// EMULATED_DEVICE_RDEV     st_rdev of the terminal device to answer for (required)
// EMULATED_DEVICE_STREAM   file of '0' and '1' characters: the bits, in order
// EMULATED_DEVICE_TAIL     level presented once the stream is used up: 0 (default) or 1
// EMULATED_DEVICE_FRAMES   after the stream, frame after frame (frame_series.h): K frames in
//                          all, the stream's own the first, 0 without end; 1 (default) none
// EMULATED_DEVICE_LINES    cts (default), dsr, ri, dcd, all, or rotate (cts, dsr, ri, dcd in turn)
// EMULATED_DEVICE_KILL_AT  rising edge at which the process is killed (SIGKILL), to cut a run short
// EMULATED_DEVICE_KILL_SIGNAL  the signal sent at that edge instead, by number: 2 for Ctrl+C's
// EMULATED_DEVICE_KILL_ON_FALL  1: sent at the falling edge that ends that pulse instead, between
//                          two pulses with RTS low, where no lowering of the program's follows
// EMULATED_DEVICE_FAIL_AT  rising edge after which every modem-line call fails with EIO, as on a
//                          port that has been unplugged or hung up
// EMULATED_DEVICE_FAIL_READ_AT  rising edge whose status read (the first TIOCMGET while RTS is
//                          high) fails with EIO; every other call is answered, as on a port with
//                          one passing fault
// EMULATED_DEVICE_MARK_AT  rising edge at which EMULATED_DEVICE_MARK, a file, is created: a signal
//                          to whoever drives the test that the run is that far
// EMULATED_DEVICE_RESTART  1: start the stream again from its first bit whenever DTR rises, as
//                          the kernel raises it when a program opens the port; for a long-lived
//                          process such as a virtual machine, whose guest opens the port many times
// EMULATED_DEVICE_REPORT   path prefix; a process that used the device writes PREFIX.PID at exit
//                          (and at each close of the device, for one a signal ends): the bytes
//                          it wrote to the device,
//                          counts of what it did to the lines, its peak resident memory, and
//                          the time from its first call on the device to its exit
// EMULATED_DEVICE_READY    file created at the first call on the device
// EMULATED_DEVICE_HELD     file present while a descriptor this process opened on the device is
//                          open (under Wine the wineserver opens it): whether the COM port is held
// EMULATED_DEVICE_REFUSED_WHILE  file whose presence makes an open of the device fail with EBUSY,
//                          as FTDI's driver refuses the COM port while a D2XX handle holds the chip
// EMULATED_DEVICE_TIMING   1: also report the time spent in the modem-line calls, between them,
//                          and after the last of them until exit
//
// Preloaded into QEMU, the device answers for the host terminal behind an emulated port: QEMU
// passes the guest's RTS and DTR on with TIOCMSET, read-modify-write (a TIOCMGET just before),
// and the guest's status reads with TIOCMGET.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emulator/frame_series.h"

namespace {

using RealIoctl = int (*)(int, unsigned long, void*);
using RealClose = int (*)(int);
using RealOpenAt = int (*)(int, const char*, int, mode_t);
using RealWrite = ssize_t (*)(int, const void*, size_t);

// Constant-initialised, so that it is ready before any constructor calls into us.
struct Device {
    bool loaded = false;      // the settings have been read
    bool configured = false;  // there is a device to answer for
    dev_t rdev = 0;
    char* stream = nullptr;  // bits, 0 or 1
    long stream_bits = 0;
    int tail = 0;
    long frames = 1;
    int lines = TIOCM_CTS;
    long kill_at = -1;
    bool kill_on_fall = false;
    int kill_signal = SIGKILL;
    long fail_at = -1;
    long fail_read_at = -1;
    long mark_at = -1;
    const char* mark = nullptr;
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
    // DTR changes after the first rising edge and before the last: the program's, not those of
    // opening and closing the port. Counted at exit from the edge count at each change.
    long dtr_change_pulses[32] = {};
    bool restart = false;
    long stream_origin = 0;  // the edge count when the stream last started again
    bool sampled = false;    // the status was read while RTS was high since the last rising edge
    bool pending_sample = false;  // a read while high that may yet prove to be read-modify-write
    long unsampled_pulses = 0;
    long first_unsampled_pulse = 0;
    bool failing = false;
    bool read_fails = false;  // this pulse's status read is yet to fail
    long failed_calls = 0;
    long written_bytes = 0;       // written to the device: text meant for a person, on the line
    long long first_call_ns = 0;  // when the program first used the device
    bool timing = false;
    long long in_calls_ns = 0;
    long long between_calls_ns = 0;
    long long last_call_end_ns = 0;
    const char* held = nullptr;
    const char* refused_while = nullptr;
    int opened[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // descriptors this process opened on it
};

Device device;
RealIoctl real_ioctl = nullptr;
RealClose real_close = nullptr;
RealOpenAt real_openat = nullptr;
RealWrite real_write = nullptr;

constexpr int ALL_STATUS_LINES = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD;

// The lines that carry the data: a mask, or 0 for the rotation.
int parse_lines(const char* name) {
    if (std::strcmp(name, "dsr") == 0) return TIOCM_DSR;
    if (std::strcmp(name, "ri") == 0) return TIOCM_RNG;
    if (std::strcmp(name, "dcd") == 0) return TIOCM_CD;
    if (std::strcmp(name, "all") == 0) return ALL_STATUS_LINES;
    if (std::strcmp(name, "rotate") == 0) return 0;
    return TIOCM_CTS;
}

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
    real_openat = reinterpret_cast<RealOpenAt>(dlsym(RTLD_NEXT, "openat"));
    real_write = reinterpret_cast<RealWrite>(dlsym(RTLD_NEXT, "write"));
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
    if (const char* frames = std::getenv("EMULATED_DEVICE_FRAMES")) {
        device.frames = std::atol(frames);
    }
    if (const char* lines = std::getenv("EMULATED_DEVICE_LINES")) {
        device.lines = parse_lines(lines);
    }
    if (const char* kill_at = std::getenv("EMULATED_DEVICE_KILL_AT")) {
        device.kill_at = std::atol(kill_at);
    }
    if (const char* on_fall = std::getenv("EMULATED_DEVICE_KILL_ON_FALL")) {
        device.kill_on_fall = std::strcmp(on_fall, "1") == 0;
    }
    if (const char* kill_signal = std::getenv("EMULATED_DEVICE_KILL_SIGNAL")) {
        device.kill_signal = std::atoi(kill_signal);
    }
    if (const char* fail_at = std::getenv("EMULATED_DEVICE_FAIL_AT")) {
        device.fail_at = std::atol(fail_at);
    }
    if (const char* fail_read_at = std::getenv("EMULATED_DEVICE_FAIL_READ_AT")) {
        device.fail_read_at = std::atol(fail_read_at);
    }
    if (const char* mark_at = std::getenv("EMULATED_DEVICE_MARK_AT")) {
        device.mark_at = std::atol(mark_at);
    }
    device.mark = std::getenv("EMULATED_DEVICE_MARK");
    if (const char* restart = std::getenv("EMULATED_DEVICE_RESTART")) {
        device.restart = std::atoi(restart) != 0;
    }
    device.report = std::getenv("EMULATED_DEVICE_REPORT");
    device.ready = std::getenv("EMULATED_DEVICE_READY");
    device.held = std::getenv("EMULATED_DEVICE_HELD");
    device.refused_while = std::getenv("EMULATED_DEVICE_REFUSED_WHILE");
    if (const char* timing = std::getenv("EMULATED_DEVICE_TIMING")) {
        device.timing = std::atoi(timing) != 0;
    }
    device.configured = true;
}

long long now_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The process's peak resident memory, from the kernel's high-water mark.
long peak_resident_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kib;
}

void touch(const char* path) {
    if (path == nullptr) return;
    std::FILE* file = std::fopen(path, "w");
    if (file != nullptr) std::fclose(file);
}

constexpr long DTR_LOG = sizeof device.dtr_change_pulses / sizeof device.dtr_change_pulses[0];

// DTR changes the program made while it clocked: those after the first edge, before the last.
long dtr_changes_mid_run() {
    long count = device.dtr_changes > DTR_LOG ? device.dtr_changes - DTR_LOG : 0;
    for (long i = 0; i < device.dtr_changes && i < DTR_LOG; ++i) {
        const long at = device.dtr_change_pulses[i];
        if (at > 0 && at < device.pulses) ++count;
    }
    return count;
}

// A read while RTS is high counts as the pulse's sample unless the call after it on the device is
// a TIOCMSET: that read was only the first half of a line change.
void settle_sample(bool next_is_line_set) {
    if (device.pending_sample && !next_is_line_set) device.sampled = true;
    device.pending_sample = false;
}

void end_pulse() {
    settle_sample(false);
    if (device.pulses > 0 && !device.sampled) {
        if (device.unsampled_pulses++ == 0) device.first_unsampled_pulse = device.pulses;
    }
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
    const long long exit_ns = now_ns();
    const long long active_ns = exit_ns - device.first_call_ns;
    end_pulse();
    std::fprintf(file,
                 "pulses %ld\nstatus_reads %ld\nlow_reads %ld\nrts_raises %ld\nrts_lowers %ld\n"
                 "line_sets %ld\ndtr_changes %ld\ndtr_changes_mid_run %ld\nrts_at_exit %d\n"
                 "unsampled_pulses %ld\nfirst_unsampled_pulse %ld\nfailed_calls %ld\n"
                 "written_bytes %ld\n"
                 "peak_resident_kib %ld\nactive_ns %lld\n",
                 device.pulses, device.status_reads, device.low_reads, device.rts_raises,
                 device.rts_lowers, device.line_sets, device.dtr_changes, dtr_changes_mid_run(),
                 device.rts ? 1 : 0, device.unsampled_pulses, device.first_unsampled_pulse,
                 device.failed_calls, device.written_bytes, peak_resident_kib(), active_ns);
    if (device.timing) {
        std::fprintf(file, "in_calls_ns %lld\nbetween_calls_ns %lld\nafter_calls_ns %lld\n",
                     device.in_calls_ns, device.between_calls_ns,
                     exit_ns - device.last_call_end_ns);
    }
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
    if (!device.used) {
        device.used = true;
        device.first_call_ns = now_ns();
        touch(device.ready);
    }
    return true;
}

int status_lines() {
    static const int rotation[] = {TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CD};
    return device.lines != 0 ? device.lines : rotation[device.pulses % 4];
}

void set_lines(bool rts, bool dtr) {
    if (dtr != device.dtr) {
        if (device.dtr_changes < DTR_LOG) {
            device.dtr_change_pulses[device.dtr_changes] = device.pulses;
        }
        ++device.dtr_changes;
        device.dtr = dtr;
        if (dtr && device.restart) device.stream_origin = device.pulses;
    }
    if (rts && !device.rts) {
        end_pulse();
        ++device.pulses;
        device.sampled = false;
        const long next = device.pulses - 1 - device.stream_origin;
        device.present =
            series_bit(device.stream, device.stream_bits, next, device.frames, device.tail);
        if (device.pulses == device.kill_at && !device.kill_on_fall) {
            kill(getpid(), device.kill_signal);
        }
        if (device.pulses == device.fail_at) {
            device.failing = true;
        }
        device.read_fails = device.pulses == device.fail_read_at;
        if (device.pulses == device.mark_at) {
            touch(device.mark);
        }
    }
    const bool fell = device.rts && !rts;
    device.rts = rts;
    // After the level is set, so that what the handler does to RTS is what the device sees last.
    if (fell && device.kill_on_fall && device.pulses == device.kill_at) {
        kill(getpid(), device.kill_signal);
    }
}

int answer(unsigned long request, void* argument) {
    int* bits = static_cast<int*>(argument);
    settle_sample(request == TIOCMSET);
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
            if (device.rts) device.pending_sample = true;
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
        const long long start_ns = device.timing ? now_ns() : 0;
        if (device.timing && device.last_call_end_ns != 0) {
            device.between_calls_ns += start_ns - device.last_call_end_ns;
        }
        const bool line_call = request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET ||
                               request == TIOCMGET;
        const bool failed_read = request == TIOCMGET && device.read_fails && device.rts;
        if (failed_read) device.read_fails = false;
        if ((line_call && device.failing) || failed_read) {
            ++device.failed_calls;
            errno = EIO;
            return -1;
        }
        const int result = answer(request, argument);
        if (result != -2) {
            // A port call enters the kernel, and so does each emulated one, so that a run costs
            // at least what the calls of a real port cost. A status read changes nothing on the
            // pty, and its answer is not used.
            int scratch = 0;
            real_ioctl(fd, TIOCMGET, &scratch);
            if (device.timing) {
                device.last_call_end_ns = now_ns();
                device.in_calls_ns += device.last_call_end_ns - start_ns;
            }
            return result;
        }
    }
    return real_ioctl(fd, request, argument);
}

namespace {

bool any_opened() {
    for (int fd : device.opened)
        if (fd >= 0) return true;
    return false;
}

// An open of the device: refused while the other side holds the chip, else noted as held.
int opened_file(int fd) {
    struct stat st;
    if (fd < 0 || !device.configured ||
        (device.held == nullptr && device.refused_while == nullptr) || fstat(fd, &st) != 0 ||
        !S_ISCHR(st.st_mode) || st.st_rdev != device.rdev) {
        return fd;
    }
    if (device.refused_while != nullptr && access(device.refused_while, F_OK) == 0) {
        real_close(fd);
        errno = EBUSY;
        return -1;
    }
    for (int& slot : device.opened) {
        if (slot < 0) {
            slot = fd;
            break;
        }
    }
    touch(device.held);
    return fd;
}

int open_at(int directory, const char* path, int flags, va_list arguments) {
    if (!device.loaded) configure();
    const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = has_mode ? va_arg(arguments, mode_t) : 0;
    return opened_file(real_openat(directory, path, flags, mode));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = open_at(AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = open_at(AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = open_at(directory, path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int openat64(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = open_at(directory, path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    if (!device.loaded) configure();
    const ssize_t written = real_write(fd, bytes, count);
    if (written > 0 && is_device(fd)) device.written_bytes += written;
    return written;
}

extern "C" int close(int fd) {
    if (fd == device.fd) {
        device.fd = -1;
        // Written now too, for a process that then ends by a signal, whose exit writes nothing.
        write_report();
    }
    if (!device.loaded) configure();
    bool was_opened = false;
    for (int& slot : device.opened) {
        if (fd >= 0 && slot == fd) {
            slot = -1;
            was_opened = true;
        }
    }
    if (was_opened && !any_opened() && device.held != nullptr) unlink(device.held);
    return real_close(fd);
}

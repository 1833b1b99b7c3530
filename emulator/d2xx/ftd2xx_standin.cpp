// A stand-in for FTDI's D2XX library (ftd2xx.dll), for the Windows build's tests under Wine:
// the calls the program uses, as FTDI's D2XX Programmer's Guide documents them, over the
// project's emulated FTDI chip (emulator/ftdi) with the capture device on its lines. It is put
// beside capture.exe in the test's Wine prefix; it is never shipped.
//
// The driver's side is modelled as far as the program can see it: FT_Write hands bytes to the
// chip as it takes them, the host queue receives the chip's bulk-IN packets without their two
// status bytes, FT_Read and FT_Write wait up to their timeouts. A D2XX handle and the chip's COM
// port are never open at once: FT_Open fails while the COM port is held, and while the handle
// is open the COM port's open fails (through the emulated device on its pty).
//
// Settings (the environment):
// EMULATED_DEVICE_STREAM, _TAIL, _FRAMES, _LINES   the device, as on the emulated COM port
// STANDIN_D2XX_CHIP        ft232r (default), ft2232h, ft232h, ft230x, ft231x
// STANDIN_D2XX_COM         the chip's COM port number (default 1; 0: no such chip)
// STANDIN_D2XX_OTHER_COM   a second chip, on this COM port, that the program must leave alone
// STANDIN_D2XX_REFUSE_OPEN 1: the chip does not open (held by another program's driver)
// STANDIN_D2XX_DROP_AT     pulse whose sample is lost in synchronous bit-bang
// STANDIN_D2XX_STOP_AT     pulse from which the chip stops: FT_Read and FT_Write fail (FT_IO_ERROR)
// STANDIN_D2XX_COM_HELD    file present while the COM port is open (the emulated device's)
// STANDIN_D2XX_HELD        file made while the chip's D2XX handle is open
// STANDIN_D2XX_REPORT      file written at each close and when unloaded: "name value" lines
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "emulator/ftdi/ftdi_chip.h"

namespace {

using FT_HANDLE = void*;
using FT_STATUS = ULONG;
constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr DWORD FT_FLAGS_OPENED = 1;
constexpr DWORD FT_FLAGS_HISPEED = 2;
constexpr std::uint8_t VENDOR_OUT = 0x40;
constexpr std::uint8_t VENDOR_IN = 0xC0;
constexpr int HOST_QUEUE_BYTES = 65536;
constexpr DWORD DEFAULT_TIMEOUT_MS = 0;  // D2XX's default: wait for ever; the program sets its own

struct Standin {
    bool started = false;
    ChipKind kind = CHIP_FT232R;
    long com = 1;
    long other_com = 0;
    bool refuse_open = false;
    std::string stream, com_held, held, report;
    // Device 0 is the other chip when there is one, so that the program has to look past it.
    int devices = 0;
    int ours = 0;
    bool open[2] = {false, false};
    std::deque<unsigned char> host;  // samples the driver has read from the chip
    DWORD read_timeout = DEFAULT_TIMEOUT_MS, write_timeout = DEFAULT_TIMEOUT_MS;
    long calls = 0, writes = 0, reads = 0, opens = 0, closes = 0;
    long other_touched = 0, other_opens = 0, refused_opens = 0;
    long read_errors = 0, write_errors = 0;
};
Standin standin;
// The handles: the address of a device's slot.
int handles[2] = {0, 1};

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// A Unix path as Wine's drive Z: has it.
std::string windows_path(const char* path) {
    if (path == nullptr) return std::string();
    return path[0] == '/' ? std::string("Z:") + path : std::string(path);
}

bool exists(const std::string& path) {
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void start() {
    if (standin.started) return;
    standin.started = true;
    if (const char* chip = setting("STANDIN_D2XX_CHIP")) chip_kind_named(chip, &standin.kind);
    if (const char* com = setting("STANDIN_D2XX_COM")) standin.com = std::atol(com);
    if (const char* other = setting("STANDIN_D2XX_OTHER_COM")) standin.other_com = std::atol(other);
    standin.refuse_open = setting("STANDIN_D2XX_REFUSE_OPEN") != nullptr;
    standin.stream = windows_path(setting("EMULATED_DEVICE_STREAM"));
    standin.com_held = windows_path(setting("STANDIN_D2XX_COM_HELD"));
    standin.held = windows_path(setting("STANDIN_D2XX_HELD"));
    standin.report = windows_path(setting("STANDIN_D2XX_REPORT"));
    standin.devices = (standin.com > 0 ? 1 : 0) + (standin.other_com > 0 ? 1 : 0);
    standin.ours = standin.other_com > 0 ? 1 : 0;
    ChipSettings settings;
    settings.kind = standin.kind;
    settings.stream = standin.stream.empty() ? nullptr : standin.stream.c_str();
    if (const char* tail = setting("EMULATED_DEVICE_TAIL")) settings.tail = std::atoi(tail) ? 1 : 0;
    if (const char* lines = setting("EMULATED_DEVICE_LINES")) settings.lines = lines;
    if (const char* frames = setting("EMULATED_DEVICE_FRAMES")) settings.frames = std::atol(frames);
    if (const char* drop = setting("STANDIN_D2XX_DROP_AT")) settings.drop_at = std::atol(drop);
    if (const char* stop = setting("STANDIN_D2XX_STOP_AT")) settings.stop_at = std::atol(stop);
    chip_start(settings);
}

// The device behind a handle: 1 ours, 0 the other chip, -1 none.
int device_of(FT_HANDLE handle) {
    for (int i = 0; i < standin.devices; ++i) {
        if (handle == &handles[i] && standin.open[i]) return i == standin.ours ? 1 : 0;
    }
    return -1;
}

// A call on a handle: ours, or the other chip's, which counts as touched unless it is one of the
// calls needed to tell which COM port it is.
bool ours(FT_HANDLE handle, bool looking = false) {
    ++standin.calls;
    const int device = device_of(handle);
    if (device == 0 && !looking) ++standin.other_touched;
    return device == 1;
}

int request(std::uint8_t type, std::uint8_t code, int value, std::uint8_t* reply = nullptr,
            int length = 0) {
    chip_count_transfer();
    std::uint8_t scratch[2] = {};
    return chip_vendor_request(type, code, static_cast<std::uint16_t>(value), 1,
                               static_cast<std::uint16_t>(length), reply ? reply : scratch);
}

// The driver's reads: the chip's packets into the host queue, without their status bytes.
bool pump() {
    bool moved = false;
    std::uint8_t packet[CHIP_MAX_PACKET];
    while (chip_answering() && chip_in_waiting(0) > 0 &&
           standin.host.size() + CHIP_MAX_PACKET <= HOST_QUEUE_BYTES) {
        const int length = chip_give_in(0, packet);
        standin.host.insert(standin.host.end(), packet + CHIP_STATUS_BYTES, packet + length);
        moved = true;
    }
    return moved;
}

void write_report() {
    if (standin.report.empty()) return;
    std::FILE* file = std::fopen(standin.report.c_str(), "w");
    if (file == nullptr) return;
    std::fprintf(file,
                 "d2xx_calls %ld\nd2xx_writes %ld\nd2xx_reads %ld\nd2xx_opens %ld\n"
                 "d2xx_closes %ld\nother_touched %ld\nother_opens %ld\nrefused_opens %ld\n"
                 "read_errors %ld\nwrite_errors %ld\n",
                 standin.calls, standin.writes, standin.reads, standin.opens, standin.closes,
                 standin.other_touched, standin.other_opens, standin.refused_opens,
                 standin.read_errors, standin.write_errors);
    chip_write_report_lines(file);
    std::fclose(file);
}

void copy_text(void* to, const char* text, std::size_t bytes) {
    if (to != nullptr) std::snprintf(static_cast<char*>(to), bytes, "%s", text);
}

}  // namespace

#define D2XX extern "C" __declspec(dllexport) FT_STATUS WINAPI

D2XX FT_CreateDeviceInfoList(LPDWORD count) {
    start();
    ++standin.calls;
    if (count == nullptr) return FT_INVALID_PARAMETER;
    *count = static_cast<DWORD>(standin.devices);
    return FT_OK;
}

D2XX FT_GetDeviceInfoDetail(DWORD index, LPDWORD flags, LPDWORD type, LPDWORD id, LPDWORD location,
                            LPVOID serial, LPVOID description, FT_HANDLE* handle) {
    start();
    ++standin.calls;
    if (index >= static_cast<DWORD>(standin.devices)) return FT_DEVICE_NOT_FOUND;
    const ChipModel& model = chip_this_model();
    const bool is_ours = static_cast<int>(index) == standin.ours;
    static const DWORD TYPES[] = {5, 6, 8, 9, 9};  // FT232R, FT2232H, FT232H, FT230X, FT231X
    if (flags != nullptr) {
        *flags =
            (standin.open[index] ? FT_FLAGS_OPENED : 0) | (model.high_speed ? FT_FLAGS_HISPEED : 0);
    }
    if (type != nullptr) *type = TYPES[standin.kind];
    if (id != nullptr) *id = (0x0403u << 16) | model.product_id;
    if (location != nullptr) *location = 0x11 + index;
    copy_text(serial, is_ours ? "STANDIN1" : "STANDIN2", 16);
    copy_text(description, chip_product(), 64);
    if (handle != nullptr) *handle = standin.open[index] ? &handles[index] : nullptr;
    return FT_OK;
}

D2XX FT_Open(int index, FT_HANDLE* handle) {
    start();
    ++standin.calls;
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    if (index < 0 || index >= standin.devices) return FT_DEVICE_NOT_FOUND;
    if (standin.open[index]) return FT_DEVICE_NOT_OPENED;
    if (index != standin.ours) {
        ++standin.other_opens;
    } else {
        // Another program's driver holds it, or the COM port is open.
        if (standin.refuse_open || exists(standin.com_held)) {
            ++standin.refused_opens;
            return FT_DEVICE_NOT_OPENED;
        }
        ++standin.opens;
        standin.host.clear();
        standin.read_timeout = standin.write_timeout = DEFAULT_TIMEOUT_MS;
        if (!standin.held.empty()) {
            if (std::FILE* file = std::fopen(standin.held.c_str(), "w")) std::fclose(file);
        }
    }
    standin.open[index] = true;
    *handle = &handles[index];
    return FT_OK;
}

D2XX FT_GetComPortNumber(FT_HANDLE handle, LPLONG number) {
    const int device = device_of(handle);
    ours(handle, true);
    if (device < 0 || number == nullptr) return FT_INVALID_HANDLE;
    *number = device == 1 ? standin.com : standin.other_com;
    return FT_OK;
}

D2XX FT_Close(FT_HANDLE handle) {
    const int device = device_of(handle);
    ours(handle, true);
    if (device < 0) return FT_INVALID_HANDLE;
    const int index = device == 1 ? standin.ours : 1 - standin.ours;
    standin.open[index] = false;
    if (device == 1) {
        ++standin.closes;
        if (!standin.held.empty()) DeleteFileA(standin.held.c_str());
    }
    write_report();
    return FT_OK;
}

// Unloaded by the program, or with it at exit: what it did is written down once more.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH && standin.started) write_report();
    return TRUE;
}

D2XX FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    return request(VENDOR_OUT, 0x0B, mask | (mode << 8)) < 0 ? FT_IO_ERROR : FT_OK;
}

D2XX FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    if (baud == 0) return FT_INVALID_PARAMETER;
    // The integer part of the chip's divisor of its 3 MHz base; the chip model only records it.
    const ULONG divisor = 3000000 / baud;
    return request(VENDOR_OUT, 0x03, static_cast<int>(divisor & 0x3FFF)) < 0 ? FT_IO_ERROR : FT_OK;
}

D2XX FT_GetLatencyTimer(FT_HANDLE handle, PUCHAR timer) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    std::uint8_t reply[2] = {};
    if (timer == nullptr || request(VENDOR_IN, 0x0A, 0, reply, 1) != 1) return FT_IO_ERROR;
    *timer = reply[0];
    return FT_OK;
}

D2XX FT_SetLatencyTimer(FT_HANDLE handle, UCHAR timer) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    if (timer < 2) return FT_INVALID_PARAMETER;  // 2 to 255 ms, as documented
    return request(VENDOR_OUT, 0x09, timer) < 0 ? FT_IO_ERROR : FT_OK;
}

D2XX FT_SetUSBParameters(FT_HANDLE handle, ULONG in_size, ULONG out_size) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    // A multiple of 64 bytes between 64 bytes and 64 KiB, as documented.
    if (in_size < 64 || in_size > 65536 || in_size % 64 != 0) return FT_INVALID_PARAMETER;
    (void)out_size;  // not supported by the driver yet, the guide says
    return FT_OK;
}

D2XX FT_SetTimeouts(FT_HANDLE handle, ULONG read_ms, ULONG write_ms) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    standin.read_timeout = read_ms;
    standin.write_timeout = write_ms;
    return FT_OK;
}

D2XX FT_Purge(FT_HANDLE handle, ULONG mask) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    if (mask & 1) {
        standin.host.clear();
        request(VENDOR_OUT, 0x00, 1);
    }
    if (mask & 2) request(VENDOR_OUT, 0x00, 2);
    return FT_OK;
}

D2XX FT_SetDtr(FT_HANDLE handle) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    return request(VENDOR_OUT, 0x01, 0x0101) < 0 ? FT_IO_ERROR : FT_OK;
}

D2XX FT_ClrRts(FT_HANDLE handle) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    return request(VENDOR_OUT, 0x01, 0x0200) < 0 ? FT_IO_ERROR : FT_OK;
}

D2XX FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD count, LPDWORD written) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    ++standin.writes;
    if (written == nullptr || buffer == nullptr) return FT_INVALID_PARAMETER;
    *written = 0;
    if (!chip_answering()) {
        ++standin.write_errors;
        return FT_IO_ERROR;
    }
    chip_count_transfer();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    DWORD done = 0;
    while (done < count && chip_answering()) {
        const int taken = chip_take_out(0, bytes + done, static_cast<int>(count - done));
        done += static_cast<DWORD>(taken);
        if (!pump() && taken == 0) {
            Sleep(standin.write_timeout);  // the host queue is full: the write times out
            break;
        }
    }
    *written = done;
    return FT_OK;
}

D2XX FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    ++standin.reads;
    if (got == nullptr || buffer == nullptr) return FT_INVALID_PARAMETER;
    *got = 0;
    pump();
    if (!chip_answering()) {
        ++standin.read_errors;
        return FT_IO_ERROR;
    }
    // Nothing more comes unless the program writes: what is asked for past the queue is waited
    // for until the read timeout.
    if (standin.host.size() < count) Sleep(standin.read_timeout);
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, standin.host.size()));
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (DWORD i = 0; i < n; ++i) {
        bytes[i] = standin.host.front();
        standin.host.pop_front();
    }
    *got = n;
    return FT_OK;
}

D2XX FT_GetQueueStatus(FT_HANDLE handle, DWORD* queued) {
    if (!ours(handle)) return FT_INVALID_HANDLE;
    if (queued == nullptr) return FT_INVALID_PARAMETER;
    pump();
    if (!chip_answering()) return FT_IO_ERROR;
    *queued = static_cast<DWORD>(standin.host.size());
    return FT_OK;
}

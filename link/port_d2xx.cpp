#include "link/port_d2xx.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "common/run_end.h"
#include "link/bitbang_stream.h"
#include "link/ftdi_chips.h"
#include "link/usb_ways_setting.h"

#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {

// The calls this uses, as FTDI's D2XX Programmer's Guide documents them.
using FT_HANDLE = void*;
using FT_STATUS = ULONG;
constexpr FT_STATUS FT_OK = 0;
constexpr DWORD FT_FLAGS_OPENED = 1;
constexpr DWORD FT_FLAGS_HISPEED = 2;
constexpr ULONG FT_PURGE_RX = 1;
constexpr ULONG FT_PURGE_TX = 2;
constexpr UCHAR FT_BITMODE_RESET = 0x00;
constexpr UCHAR FT_BITMODE_SYNC_BITBANG = 0x04;
constexpr int FT_SERIAL_BYTES = 16;
constexpr int FT_DESCRIPTION_BYTES = 64;

struct D2xx {
    FT_STATUS(WINAPI* CreateDeviceInfoList)(LPDWORD);
    FT_STATUS(WINAPI* GetDeviceInfoDetail)
    (DWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPVOID, LPVOID, FT_HANDLE*);
    FT_STATUS(WINAPI* Open)(int, FT_HANDLE*);
    FT_STATUS(WINAPI* GetComPortNumber)(FT_HANDLE, LPLONG);
    FT_STATUS(WINAPI* SetBitMode)(FT_HANDLE, UCHAR, UCHAR);
    FT_STATUS(WINAPI* SetBaudRate)(FT_HANDLE, ULONG);
    FT_STATUS(WINAPI* GetLatencyTimer)(FT_HANDLE, PUCHAR);
    FT_STATUS(WINAPI* SetLatencyTimer)(FT_HANDLE, UCHAR);
    FT_STATUS(WINAPI* SetUSBParameters)(FT_HANDLE, ULONG, ULONG);
    FT_STATUS(WINAPI* SetTimeouts)(FT_HANDLE, ULONG, ULONG);
    FT_STATUS(WINAPI* Purge)(FT_HANDLE, ULONG);
    FT_STATUS(WINAPI* Write)(FT_HANDLE, LPVOID, DWORD, LPDWORD);
    FT_STATUS(WINAPI* Read)(FT_HANDLE, LPVOID, DWORD, LPDWORD);
    FT_STATUS(WINAPI* GetQueueStatus)(FT_HANDLE, DWORD*);
    FT_STATUS(WINAPI* SetDtr)(FT_HANDLE);
    FT_STATUS(WINAPI* ClrRts)(FT_HANDLE);
    FT_STATUS(WINAPI* Close)(FT_HANDLE);
};

constexpr UCHAR LATENCY_MS = 16;
// A read or write that waits this long ends the fast path: the chip answers whether or not the
// device is there, so only a chip or bus fault stops it.
constexpr ULONG STALL_MS = 300;
constexpr int MOST_READ_BYTES = 4 * MOST_BLOCK_BYTES;
constexpr int FULL_SPEED_PACKET = 64;
constexpr int HIGH_SPEED_PACKET = 512;

struct FastPath {
    HMODULE library;
    D2xx ft;
    FT_HANDLE handle;
    SampleStream stream;
    long long written;
    bool failed;
    UCHAR original_latency;
    unsigned char block[MOST_BLOCK_BYTES];
    unsigned char samples[MOST_READ_BYTES];
};

FastPath fast;

// The library that FTDI's driver package installed, from System32 (or beside the program), never
// from the current folder; one built for another machine type does not load, or is refused here.
HMODULE load_library() {
    HMODULE library = LoadLibraryExA(
        "ftd2xx.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return nullptr;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(library);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        reinterpret_cast<const unsigned char*>(library) + dos->e_lfanew);
#if defined(_WIN64)
    const WORD machine = IMAGE_FILE_MACHINE_AMD64;
#else
    const WORD machine = IMAGE_FILE_MACHINE_I386;
#endif
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->FileHeader.Machine != machine) {
        FreeLibrary(library);
        return nullptr;
    }
    return library;
}

template <typename Call>
bool find_call(HMODULE library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return call != nullptr;
}

// Every call, or none: a library without one of them is no library here.
bool find_calls(HMODULE library, D2xx& ft) {
    return find_call(library, "FT_CreateDeviceInfoList", ft.CreateDeviceInfoList) &&
           find_call(library, "FT_GetDeviceInfoDetail", ft.GetDeviceInfoDetail) &&
           find_call(library, "FT_Open", ft.Open) &&
           find_call(library, "FT_GetComPortNumber", ft.GetComPortNumber) &&
           find_call(library, "FT_SetBitMode", ft.SetBitMode) &&
           find_call(library, "FT_SetBaudRate", ft.SetBaudRate) &&
           find_call(library, "FT_GetLatencyTimer", ft.GetLatencyTimer) &&
           find_call(library, "FT_SetLatencyTimer", ft.SetLatencyTimer) &&
           find_call(library, "FT_SetUSBParameters", ft.SetUSBParameters) &&
           find_call(library, "FT_SetTimeouts", ft.SetTimeouts) &&
           find_call(library, "FT_Purge", ft.Purge) && find_call(library, "FT_Write", ft.Write) &&
           find_call(library, "FT_Read", ft.Read) &&
           find_call(library, "FT_GetQueueStatus", ft.GetQueueStatus) &&
           find_call(library, "FT_SetDtr", ft.SetDtr) &&
           find_call(library, "FT_ClrRts", ft.ClrRts) && find_call(library, "FT_Close", ft.Close);
}

// Opens each chip that no program holds and asks its COM port; the chip on `com_number` is left
// open, every other one closed again untouched.
bool find_device(long com_number, DWORD& type, DWORD& flags, char* description) {
    DWORD count = 0;
    if (fast.ft.CreateDeviceInfoList(&count) != FT_OK) return false;
    for (DWORD i = 0; i < count; ++i) {
        char serial[FT_SERIAL_BYTES] = {};
        DWORD id = 0, location = 0;
        FT_HANDLE listed = nullptr;
        description[0] = '\0';
        if (fast.ft.GetDeviceInfoDetail(i, &flags, &type, &id, &location, serial, description,
                                        &listed) != FT_OK ||
            (flags & FT_FLAGS_OPENED) != 0) {
            continue;
        }
        description[FT_DESCRIPTION_BYTES - 1] = '\0';
        FT_HANDLE handle = nullptr;
        if (fast.ft.Open(static_cast<int>(i), &handle) != FT_OK) continue;
        LONG com = -1;
        if (fast.ft.GetComPortNumber(handle, &com) == FT_OK && com == com_number) {
            fast.handle = handle;
            return true;
        }
        fast.ft.Close(handle);
    }
    return false;
}

// Blocks written between frames, when the program is about to turn away: the driver's queue
// takes their samples while nothing reads them (assumed: it holds at least six blocks' samples,
// 24 KiB on a high-speed chip, as the stand-in's 64 KiB does).
constexpr int AWAY_BLOCKS = 6;

// As many blocks as may go, with `blocks` in flight at most (0: the plan's window).
void write_blocks(int blocks) {
    BlockPlan plan = fast.stream.plan;
    if (blocks != 0) plan.window = blocks * plan.block_bytes;
    while (!fast.failed &&
           may_write_block(plan, fast.written, fast.stream.sampled, unread_bits(fast.stream))) {
        DWORD done = 0;
        if (fast.ft.Write(fast.handle, fast.block, static_cast<DWORD>(plan.block_bytes), &done) !=
                FT_OK ||
            done != static_cast<DWORD>(plan.block_bytes)) {
            fast.failed = true;  // a write that timed out part-way stalled the chip
            return;
        }
        fast.written += plan.block_bytes;
    }
}

// Whatever samples are in, and at least a block's (waiting up to the read timeout), so that a
// read takes a block or more rather than a packet.
void read_samples() {
    const long long in_flight = fast.written - fast.stream.sampled;
    if (fast.failed || in_flight == 0) return;
    DWORD queued = 0;
    if (fast.ft.GetQueueStatus(fast.handle, &queued) != FT_OK) {
        fast.failed = true;
        return;
    }
    long long want = queued > static_cast<DWORD>(fast.stream.plan.block_bytes)
                         ? queued
                         : fast.stream.plan.block_bytes;
    if (want > in_flight) want = in_flight;
    if (want > MOST_READ_BYTES) want = MOST_READ_BYTES;
    DWORD got = 0;
    if (fast.ft.Read(fast.handle, fast.samples, static_cast<DWORD>(want), &got) != FT_OK ||
        got == 0 || !take_samples(fast.stream, fast.samples, static_cast<int>(got), fast.written)) {
        fast.failed = true;
    }
}

void end_fast_path();

// Should the flow not end the fast path itself, the run's end does.
void end_at_the_run_end(void*) { end_fast_path(); }

// The pulses already sent clocked out and their samples read, so that the chip is idle; then
// RTS deasserted and DTR asserted for the UART to take, UART mode, and the chip closed.
void end_fast_path() {
    if (fast.handle != nullptr) {
        while (!fast.failed && fast.stream.sampled < fast.written && run_end_signal() == 0) {
            read_samples();
        }
        fast.ft.ClrRts(fast.handle);
        fast.ft.SetDtr(fast.handle);
        fast.ft.SetBitMode(fast.handle, 0, FT_BITMODE_RESET);
        if (fast.original_latency != 0) fast.ft.SetLatencyTimer(fast.handle, fast.original_latency);
        fast.ft.Purge(fast.handle, FT_PURGE_RX | FT_PURGE_TX);
        fast.ft.Close(fast.handle);
        fast.handle = nullptr;
    }
    if (fast.library != nullptr) FreeLibrary(fast.library);
    fast.library = nullptr;
    run_end_unregister(end_at_the_run_end, nullptr);
}

// The chip set up for bit-bang, then the first blocks written at once.
bool set_up(const PinLayout& pins) {
    FT_HANDLE h = fast.handle;
    // DTR asserted and RTS deasserted from the start, as the COM port's open leaves them, so that
    // bit-bang takes the pins over at the idle byte's levels.
    if (fast.ft.SetDtr(h) != FT_OK || fast.ft.ClrRts(h) != FT_OK ||
        fast.ft.SetTimeouts(h, STALL_MS, STALL_MS) != FT_OK ||
        fast.ft.GetLatencyTimer(h, &fast.original_latency) != FT_OK ||
        fast.ft.SetLatencyTimer(h, LATENCY_MS) != FT_OK ||
        fast.ft.SetUSBParameters(h, static_cast<ULONG>(fast.stream.plan.in_bytes),
                                 static_cast<ULONG>(fast.stream.plan.in_bytes)) != FT_OK ||
        fast.ft.Purge(h, FT_PURGE_RX | FT_PURGE_TX) != FT_OK ||
        fast.ft.SetBaudRate(h, FTDI_BITBANG_BAUD) != FT_OK ||
        fast.ft.SetBitMode(h, pins.outputs, FT_BITMODE_SYNC_BITBANG) != FT_OK) {
        return false;
    }
    write_blocks(0);
    return !fast.failed;
}

void copy_label(char (&label)[PORT_LABEL_BYTES], const char* text) {
    snprintf(label, sizeof label, "%s", text);
}

}  // namespace

bool d2xx_open(long com_number, PortDescription& seen) {
    seen = PortDescription{PortWay::SERIAL, PortFallBack::NONE, "", ""};
    if (usb_ways_turned_off() || com_number <= 0) return false;
    fast = FastPath{};
    fast.library = load_library();
    if (fast.library == nullptr || !find_calls(fast.library, fast.ft)) {
        end_fast_path();
        return false;
    }
    DWORD type = 0, flags = 0;
    char description[FT_DESCRIPTION_BYTES] = {};
    if (!find_device(com_number, type, flags, description)) {
        end_fast_path();
        return false;
    }
    copy_label(seen.driver, "FTDIBUS");
    const FtdiChip* chip = ftdi_chip_by_d2xx_type(type);
    PinLayout pins{};
    BlockPlan plan{};
    // Assumed: the flag tells a chip on a high-speed bus. Were it the chip's kind only, blocks
    // would not end on a packet's end and a block's last samples could wait for the latency
    // timer; every sample is still checked.
    const int packet_bytes =
        (flags & FT_FLAGS_HISPEED) != 0 ? HIGH_SPEED_PACKET : FULL_SPEED_PACKET;
    const char* name = chip != nullptr ? chip->name : "";
    if (chip == nullptr || !ftdi_chip_pins(*chip, description, pins, name) ||
        !plan_blocks(packet_bytes, chip->chip_fifo, plan)) {
        end_fast_path();  // a chip without synchronous bit-bang, or one not known
        return false;
    }
    copy_label(seen.chip, name);
    stream_start(fast.stream, plan, pins);
    fill_block(fast.block, plan);
    run_end_register(end_at_the_run_end, nullptr);
    if (!set_up(pins)) {
        end_fast_path();
        seen.fall_back = PortFallBack::REFUSED;
        return false;
    }
    seen.way = PortWay::FTDI_BITBANG;
    return true;
}

int d2xx_read_bit() {
    for (;;) {
        const int bit = next_bit(fast.stream);
        if (bit >= 0) return bit;
        if (run_end_signal() != 0) {
            end_fast_path();
            return PORT_LOST;  // the run ends
        }
        if (fast.failed) {
            end_fast_path();
            return PORT_RESTART;  // the COM port's way goes on, or finds the chip gone
        }
        write_blocks(0);
        read_samples();
    }
}

void d2xx_between_frames() {
    if (fast.handle != nullptr) write_blocks(AWAY_BLOCKS);
}

void d2xx_close() { end_fast_path(); }

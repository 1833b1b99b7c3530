#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>

#include "common/run_end.h"
#include "common/undo_steps.h"

// Written by the handler's thread with InterlockedExchange, under the lock.
volatile LONG run_end_recorded = 0;

namespace {

// Ctrl+C, and Ctrl+Break with it, end with the status a shell gives SIGINT.
constexpr int STOPPED_STATUS = 130;
// The system ends the program about 5 s after a close event; its handler waits for the flow's end
// until a little before.
constexpr DWORD CLOSE_WAIT_MS = 4500;

// The handler runs on a thread of its own: what it records, and the port it lowers RTS on, are
// taken under the lock.
CRITICAL_SECTION lock;
int recorded_before_commit = 0;
bool committed = false;
HANDLE rts_port = nullptr;
HANDLE flow_ended = nullptr;

int signal_of(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_BREAK_EVENT:
            return SIGBREAK;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return SIGTERM;
        default:
            return 0;
    }
}

// TRUE: the program goes on, and its flow ends the run. After a close the system ends the
// program once this returns, so it returns when the flow has ended.
BOOL WINAPI on_console_event(DWORD event) {
    const int signal_number = signal_of(event);
    if (signal_number == 0) return FALSE;
    EnterCriticalSection(&lock);
    if (run_end_recorded == 0) {
        InterlockedExchange(&run_end_recorded, signal_number);
        if (!committed) recorded_before_commit = signal_number;
    }
    if (rts_port != nullptr) EscapeCommFunction(rts_port, CLRRTS);
    LeaveCriticalSection(&lock);
    if (signal_number == SIGTERM && flow_ended != nullptr) {
        WaitForSingleObject(flow_ended, CLOSE_WAIT_MS);
    }
    return TRUE;
}

// A closed one has no handle behind its number; the lowest free number is taken at each open.
void open_null_where_closed() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) continue;
        const int opened = _open("NUL", _O_RDWR | _O_BINARY);
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
}

}  // namespace

void run_end_start() {
    InitializeCriticalSection(&lock);
    open_null_where_closed();
    flow_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void run_end_rts_port(void* handle) {
    EnterCriticalSection(&lock);
    rts_port = static_cast<HANDLE>(handle);
    LeaveCriticalSection(&lock);
}

bool run_end_commit(bool (*commit)(void* what), void* what, bool last) {
    EnterCriticalSection(&lock);
    const bool made = run_end_recorded == 0 && commit(what);
    if (made && last) committed = true;
    LeaveCriticalSection(&lock);
    return made;
}

int run_end_finish(int status) {
    undo_steps_run();
    std::fflush(nullptr);
    EnterCriticalSection(&lock);
    const int signal_number = recorded_before_commit;
    LeaveCriticalSection(&lock);
    if (flow_ended != nullptr) SetEvent(flow_ended);
    if (signal_number == 0) return status;
    return signal_number == SIGTERM ? 128 + SIGTERM : STOPPED_STATUS;
}

// The console has no stop of its own: Ctrl+Z is a key like another there.
void run_end_take_stops(bool) {}

bool run_end_stop_requested() { return false; }

void run_end_stop() {}

bool run_end_continued() { return false; }

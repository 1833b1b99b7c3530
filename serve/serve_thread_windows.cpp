#include <process.h>
#include <windows.h>

#include "serve/serve_thread.h"

namespace {

HANDLE thread = nullptr;
void (*thread_body)(void*);
void* thread_what;

unsigned __stdcall run_body(void*) {
    thread_body(thread_what);
    return 0;
}

}  // namespace

bool serve_thread_start(void (*body)(void* what), void* what) {
    thread_body = body;
    thread_what = what;
    // The C runtime's own call, so that the thread's share of the runtime is set up and freed
    // with it.
    thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_body, nullptr, 0, nullptr));
    return thread != nullptr;
}

void serve_thread_join() {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
}

void serve_thread_nap() { Sleep(1); }

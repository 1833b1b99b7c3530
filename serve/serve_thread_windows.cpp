#include <windows.h>

#include "serve/serve_thread.h"

namespace {

HANDLE thread = nullptr;
void (*thread_body)(void*);
void* thread_what;

DWORD WINAPI run_body(void*) {
    thread_body(thread_what);
    return 0;
}

}  // namespace

bool serve_thread_start(void (*body)(void* what), void* what) {
    thread_body = body;
    thread_what = what;
    thread = CreateThread(nullptr, 0, run_body, nullptr, 0, nullptr);
    return thread != nullptr;
}

void serve_thread_join() {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
}

void serve_thread_nap() { Sleep(1); }

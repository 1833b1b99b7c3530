#include <pthread.h>
#include <signal.h>

#include "serve/serve_thread.h"

namespace {

pthread_t thread;
void (*thread_body)(void*);
void* thread_what;

void* run_body(void*) {
    thread_body(thread_what);
    return nullptr;
}

}  // namespace

bool serve_thread_start(void (*body)(void* what), void* what) {
    thread_body = body;
    thread_what = what;
    // A thread takes its mask from the one that starts it: blocked from its first instruction.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const bool started = pthread_create(&thread, nullptr, run_body, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

void serve_thread_join() { pthread_join(thread, nullptr); }

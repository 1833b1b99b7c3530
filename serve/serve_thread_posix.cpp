#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include "serve/serve_thread.h"

namespace {

pthread_t thread;
void (*thread_body)(void*);
void* thread_what;

void* run_body(void*) {
#ifdef __linux__
    // A table of descriptors of its own, before it opens any: while a thread shares the run's,
    // the kernel takes a reference on the port's descriptor for every call the clock makes (three
    // a bit), which made a series about 17 % slower.
    unshare(CLONE_FILES);
#endif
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

void serve_thread_nap() {
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
}

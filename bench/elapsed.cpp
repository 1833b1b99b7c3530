// The clock inside a guest machine, whose shell has none finer than 10 ms: runs a command and
// prints "elapsed_ns N status S" on standard error, from CLOCK_MONOTONIC around fork and wait.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long now_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: elapsed COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const long long started = now_ns();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return 2;
    }
    const long long ended = now_ns();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(stderr, "elapsed_ns %lld status %d\n", ended - started, code);
    return code;
}

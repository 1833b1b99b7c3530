// The bare clock floor on Linux: opens the port as capture does, then runs N cycles of raise
// RTS, read the status, lower RTS, and nothing else. What capture adds is measured against it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor CYCLES\n");
        return 2;
    }
    const long cycles = std::atol(argv[1]);
    const int fd = open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || !isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        std::fprintf(stderr, "floor: cannot open the port\n");
        return 1;
    }
    int rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &rts);
    for (long i = 0; i < cycles; ++i) {
        int lines;
        ioctl(fd, TIOCMBIS, &rts);
        ioctl(fd, TIOCMGET, &lines);
        ioctl(fd, TIOCMBIC, &rts);
    }
    close(fd);
    return 0;
}

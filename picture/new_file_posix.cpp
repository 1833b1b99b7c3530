/*
 * Creates a picture's temporary file, moves it into place and gets it onto the disk through Linux
 * and POSIX calls. finish_picture calls sync_file, standing_at, replace_file and sync_directory_of
 * in that order, so the data is on the disk before the picture's name leads to it, and the rename
 * is synced last. Both error getters read errno, so they must be called before another library
 * call changes it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "picture/new_file.h"
#include "picture/temporary_file.h"

std::uint64_t unpredictable_bits() {
    std::uint64_t bits = 0;
    if (getentropy(&bits, sizeof bits) == 0) {
        return bits;
    }
    // No entropy source (a very old kernel): still a name that changes from run to run. O_EXCL,
    // not the name, is what keeps a prepared file or link out.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds stay below 2^30, so they fill bits 20 to 49; the seconds vary the low bits and
    // the process ID enters from bit 40, which keeps two runs in the same second apart.
    return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
           static_cast<std::uint64_t>(now.tv_sec) ^ (static_cast<std::uint64_t>(getpid()) << 40);
}

std::FILE* create_new_file(const char* name, bool& exists) {
    // 0666 less the umask, as fopen would create the picture.
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        exists = errno == EEXIST;
        return nullptr;
    }
    exists = false;
    std::FILE* file = fdopen(fd, "wb");
    // O_EXCL has made the file this call's own by now, so unlinking it removes nobody else's.
    if (file == nullptr) {
        close(fd);
        unlink(name);
    }
    return file;
}

bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }

Standing standing_at(const char* name) {
    struct stat status {};
    if (lstat(name, &status) != 0) return Standing::NOTHING;
    const mode_t type = status.st_mode & S_IFMT;
    switch (type) {
        case S_IFREG:
            return Standing::FILE;
        case S_IFDIR:
            return Standing::DIRECTORY;
        case S_IFCHR:
            return Standing::CHARACTER_DEVICE;
        case S_IFBLK:
            return Standing::BLOCK_DEVICE;
        case S_IFIFO:
            return Standing::FIFO;
        case S_IFSOCK:
            return Standing::SOCKET;
        case S_IFLNK:
            return Standing::LINK;
        default:
            return Standing::OTHER;
    }
}

// The flush has to come first: fsync reaches only what has left the stream's buffer.
bool sync_file(std::FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

int last_system_error() { return errno; }

int last_stream_error() { return errno; }

bool sync_directory_of(const char* name) {
    char directory[TEMPORARY_NAME_BYTES];
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        std::snprintf(directory, sizeof directory, ".");
    } else {
        // "pics/a.png" gives 4, so "pics"; "/a.png" keeps its slash, as length 0 would leave an
        // empty name.
        const int length = slash == name ? 1 : static_cast<int>(slash - name);
        std::snprintf(directory, sizeof directory, "%.*s", length, name);
    }
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

bool for_each_entry(const char* directory, void (*each)(const char* entry, void* context),
                    void* context) {
    const int fd = open(directory[0] != '\0' ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // getdents64 rather than opendir, whose stream comes from the heap.
    alignas(8) static char entries[32768];
    bool read = true;
    for (;;) {
        const ssize_t got = getdents64(fd, entries, sizeof entries);
        if (got <= 0) {
            // 0 is the end of the directory, a negative result an error; entries already passed to
            // `each` are not taken back.
            read = got == 0;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            // The name lies in the shared static buffer, so `each` must copy what it keeps and
            // must not call for_each_entry itself.
            each(entry->d_name, context);
            at += entry->d_reclen;
        }
    }
    close(fd);
    return read;
}

int name_too_long_error() { return ENAMETOOLONG; }

// rand_s is declared only with this set.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdio>

#include "picture/new_file.h"
#include "picture/temporary_file.h"
#include "picture/windows_names.h"

std::uint64_t unpredictable_bits() {
    // rand_s draws on the system's cryptographic generator.
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) {
        // O_EXCL's equivalent, CREATE_NEW, not the name, is what keeps a prepared file out.
        high = GetCurrentProcessId();
        low = GetTickCount();
    }
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::FILE* create_new_file(const char* name, bool& exists) {
    // FILE_SHARE_DELETE: so that it can be removed while it is open, at the run's end.
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    exists = false;
    // The stream takes over the handle: closing the stream closes it.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileA(name);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
        DeleteFileA(name);
    }
    return file;
}

bool replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

Standing standing_at(const char* name) {
    // Whatever the directory holds, the name opens the device.
    if (names_windows_device(name)) return Standing::DEVICE_NAME;
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Standing::NOTHING;
    // A symbolic link or a junction, to a file or a directory; a deduplicated or compressed
    // file's reparse point is the file's own.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA(name, &found);
        if (search == INVALID_HANDLE_VALUE) return Standing::LINK;
        FindClose(search);
        if (reparse_tag_is_link(found.dwReserved0)) return Standing::LINK;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Standing::DIRECTORY;
    return Standing::FILE;
}

bool for_each_entry(const char* directory, void (*each)(const char* entry, void* context),
                    void* context) {
    char wanted[TEMPORARY_NAME_BYTES];
    std::snprintf(wanted, sizeof wanted, "%s*", directory);
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(wanted, &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        each(found.cFileName, context);
    } while (FindNextFileA(search, &found) != 0);
    const bool read = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return read;
}

int name_too_long_error() { return ERROR_FILENAME_EXCED_RANGE; }

int last_system_error() { return static_cast<int>(GetLastError()); }

int last_stream_error() { return static_cast<int>(_doserrno); }

bool sync_file(std::FILE* file) {
    return std::fflush(file) == 0 &&
           FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != 0;
}

bool sync_directory_of(const char*) { return true; }

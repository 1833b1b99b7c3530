#include <windows.h>

#include "texts/reasons.h"

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;

}  // namespace

Reason reason_of(int system_error) {
    switch (static_cast<DWORD>(system_error)) {
        // A COM port that is not there says ERROR_FILE_NOT_FOUND too.
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Reason::NO_SUCH_FILE;
        case ERROR_DIRECTORY:
            return Reason::NOT_A_DIRECTORY;
        case ERROR_ACCESS_DENIED:
            return Reason::NO_PERMISSION;
        case ERROR_WRITE_PROTECT:
            return Reason::READ_ONLY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return Reason::DISK_FULL;
        case DISK_QUOTA_EXCEEDED:
            return Reason::QUOTA;
        case ERROR_FILE_TOO_LARGE:
            return Reason::TOO_LARGE;
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
        case ERROR_CRC:
            return Reason::IO_ERROR;
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_NOT_READY:
            return Reason::NO_DEVICE;
        case ERROR_BUSY:
            return Reason::BUSY;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return Reason::HELD;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return Reason::BROKEN_PIPE;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return Reason::BAD_NAME;
        case ERROR_FILENAME_EXCED_RANGE:
            return Reason::NAME_TOO_LONG;
        case ERROR_SEM_TIMEOUT:
            return Reason::TIMED_OUT;
        default:
            return Reason::UNKNOWN;
    }
}

/*
 * Folds Windows' error numbers into the Reasons that errno shares: numbers that mean the same to a
 * person share one case group. IS_A_DIRECTORY, NOT_PERMITTED and NO_DEVICE_BEHIND do not come out
 * of this table.
 */
#include "texts/reasons_windows_table.h"

// Windows' error numbers (winerror.h), so that the table is built and tested on Linux too;
// reasons_windows.cpp checks them against the headers.
Reason reason_of_windows_error(unsigned long error) {
    switch (error) {
        // A COM port that is not there says ERROR_FILE_NOT_FOUND too.
        case WINDOWS_FILE_NOT_FOUND:
        case WINDOWS_PATH_NOT_FOUND:
            return Reason::NO_SUCH_FILE;
        case WINDOWS_DIRECTORY:
            return Reason::NOT_A_DIRECTORY;
        // Windows also gives this number for a COM port that another program has open, so
        // NO_PERMISSION on a port need not be about the user's rights.
        case WINDOWS_ACCESS_DENIED:
            return Reason::NO_PERMISSION;
        case WINDOWS_WRITE_PROTECT:
            return Reason::READ_ONLY;
        case WINDOWS_DISK_FULL:
        case WINDOWS_HANDLE_DISK_FULL:
            return Reason::DISK_FULL;
        case WINDOWS_DISK_QUOTA_EXCEEDED:
            return Reason::QUOTA;
        case WINDOWS_FILE_TOO_LARGE:
            return Reason::TOO_LARGE;
        case WINDOWS_GEN_FAILURE:
        case WINDOWS_IO_DEVICE:
        case WINDOWS_CRC:
            return Reason::IO_ERROR;
        case WINDOWS_DEVICE_NOT_CONNECTED:
        case WINDOWS_DEV_NOT_EXIST:
        case WINDOWS_NOT_READY:
            return Reason::NO_DEVICE;
        case WINDOWS_BUSY:
            return Reason::BUSY;
        // Another handle's share mode, or a byte range it has locked: someone holds the file,
        // which is told apart from a busy device.
        case WINDOWS_SHARING_VIOLATION:
        case WINDOWS_LOCK_VIOLATION:
            return Reason::HELD;
        case WINDOWS_BROKEN_PIPE:
        // Despite its name this is about a pipe too: its other end is closing.
        case WINDOWS_NO_DATA:
            return Reason::BROKEN_PIPE;
        case WINDOWS_INVALID_NAME:
        case WINDOWS_BAD_PATHNAME:
            return Reason::BAD_NAME;
        case WINDOWS_FILENAME_EXCED_RANGE:
            return Reason::NAME_TOO_LONG;
        case WINDOWS_SEM_TIMEOUT:
            return Reason::TIMED_OUT;
        default:
            return Reason::UNKNOWN;
    }
}

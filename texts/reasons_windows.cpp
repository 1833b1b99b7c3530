/*
 * Windows' half of reason_of(): it passes the error number on to the table in
 * reasons_windows_table.cpp, and checks at compile time that the numbers written by hand for that
 * table are winerror.h's.
 */
#include <windows.h>

#include "texts/reasons.h"
#include "texts/reasons_windows_table.h"

// A wrong number stops the build here instead of giving a person the wrong reason. A constant
// added to the table's header needs its own line below. WINDOWS_DISK_QUOTA_EXCEEDED has none, as
// an assert on a macro that mingw-w64 lacks would not compile there.
static_assert(WINDOWS_FILE_NOT_FOUND == ERROR_FILE_NOT_FOUND, "winerror.h");
static_assert(WINDOWS_PATH_NOT_FOUND == ERROR_PATH_NOT_FOUND, "winerror.h");
static_assert(WINDOWS_ACCESS_DENIED == ERROR_ACCESS_DENIED, "winerror.h");
static_assert(WINDOWS_WRITE_PROTECT == ERROR_WRITE_PROTECT, "winerror.h");
static_assert(WINDOWS_NOT_READY == ERROR_NOT_READY, "winerror.h");
static_assert(WINDOWS_CRC == ERROR_CRC, "winerror.h");
static_assert(WINDOWS_GEN_FAILURE == ERROR_GEN_FAILURE, "winerror.h");
static_assert(WINDOWS_SHARING_VIOLATION == ERROR_SHARING_VIOLATION, "winerror.h");
static_assert(WINDOWS_LOCK_VIOLATION == ERROR_LOCK_VIOLATION, "winerror.h");
static_assert(WINDOWS_HANDLE_DISK_FULL == ERROR_HANDLE_DISK_FULL, "winerror.h");
static_assert(WINDOWS_DEV_NOT_EXIST == ERROR_DEV_NOT_EXIST, "winerror.h");
static_assert(WINDOWS_BROKEN_PIPE == ERROR_BROKEN_PIPE, "winerror.h");
static_assert(WINDOWS_DISK_FULL == ERROR_DISK_FULL, "winerror.h");
static_assert(WINDOWS_SEM_TIMEOUT == ERROR_SEM_TIMEOUT, "winerror.h");
static_assert(WINDOWS_INVALID_NAME == ERROR_INVALID_NAME, "winerror.h");
static_assert(WINDOWS_BAD_PATHNAME == ERROR_BAD_PATHNAME, "winerror.h");
static_assert(WINDOWS_BUSY == ERROR_BUSY, "winerror.h");
static_assert(WINDOWS_FILENAME_EXCED_RANGE == ERROR_FILENAME_EXCED_RANGE, "winerror.h");
static_assert(WINDOWS_FILE_TOO_LARGE == ERROR_FILE_TOO_LARGE, "winerror.h");
static_assert(WINDOWS_NO_DATA == ERROR_NO_DATA, "winerror.h");
static_assert(WINDOWS_DIRECTORY == ERROR_DIRECTORY, "winerror.h");
static_assert(WINDOWS_IO_DEVICE == ERROR_IO_DEVICE, "winerror.h");
static_assert(WINDOWS_DEVICE_NOT_CONNECTED == ERROR_DEVICE_NOT_CONNECTED, "winerror.h");

Reason reason_of(int system_error) {
    // DWORD is unsigned, so an error that became negative as an int gets its 32 bits back: -1
    // turns into 4294967295, which has no case in the table and gives UNKNOWN.
    return reason_of_windows_error(static_cast<DWORD>(system_error));
}

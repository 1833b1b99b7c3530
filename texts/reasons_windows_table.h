#pragma once

#include "texts/reasons.h"

// The ERROR_* numbers of winerror.h that have a reason of their own.
constexpr unsigned long WINDOWS_FILE_NOT_FOUND = 2;
constexpr unsigned long WINDOWS_PATH_NOT_FOUND = 3;
constexpr unsigned long WINDOWS_ACCESS_DENIED = 5;
constexpr unsigned long WINDOWS_WRITE_PROTECT = 19;
constexpr unsigned long WINDOWS_NOT_READY = 21;
constexpr unsigned long WINDOWS_CRC = 23;
constexpr unsigned long WINDOWS_GEN_FAILURE = 31;
constexpr unsigned long WINDOWS_SHARING_VIOLATION = 32;
constexpr unsigned long WINDOWS_LOCK_VIOLATION = 33;
constexpr unsigned long WINDOWS_HANDLE_DISK_FULL = 39;
constexpr unsigned long WINDOWS_DEV_NOT_EXIST = 55;
constexpr unsigned long WINDOWS_BROKEN_PIPE = 109;
constexpr unsigned long WINDOWS_DISK_FULL = 112;
constexpr unsigned long WINDOWS_SEM_TIMEOUT = 121;
constexpr unsigned long WINDOWS_INVALID_NAME = 123;
constexpr unsigned long WINDOWS_BAD_PATHNAME = 161;
constexpr unsigned long WINDOWS_BUSY = 170;
constexpr unsigned long WINDOWS_FILENAME_EXCED_RANGE = 206;
constexpr unsigned long WINDOWS_FILE_TOO_LARGE = 223;
constexpr unsigned long WINDOWS_NO_DATA = 232;
constexpr unsigned long WINDOWS_DIRECTORY = 267;
constexpr unsigned long WINDOWS_IO_DEVICE = 1117;
constexpr unsigned long WINDOWS_DEVICE_NOT_CONNECTED = 1167;
constexpr unsigned long WINDOWS_DISK_QUOTA_EXCEEDED = 1295;  // not in mingw-w64's headers

// Windows' reason for GetLastError()'s `error`: a pure function, so that Linux tests it too.
Reason reason_of_windows_error(unsigned long error);

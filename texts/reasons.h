#pragma once

// The reasons people meet when a file or a port fails them, so that each is said in the user's
// language; the system's own text serves the rest. One table per platform maps its error numbers
// (errno on Linux, GetLastError() on Windows) to these.
enum class Reason {
    UNKNOWN,  // none of these: the system's text is shown
    NO_SUCH_FILE,
    NOT_A_DIRECTORY,
    IS_A_DIRECTORY,
    NO_PERMISSION,
    NOT_PERMITTED,
    READ_ONLY,
    DISK_FULL,
    QUOTA,
    TOO_LARGE,
    IO_ERROR,
    NO_DEVICE,
    NO_DEVICE_BEHIND,
    BUSY,
    HELD,
    BROKEN_PIPE,
    NAME_TOO_LONG,
    TIMED_OUT,
    BAD_NAME,  // Windows: a character no file name may have
};
constexpr int REASON_COUNT = static_cast<int>(Reason::BAD_NAME) + 1;

// The reason for `system_error`; UNKNOWN for one the table does not have, and for 0.
Reason reason_of(int system_error);

/*
 * Linux's half of reason_of(): one switch from errno values to Reason, with no state. HELD and
 * BAD_NAME have no case here, so they do not come out of it.
 */
#include <errno.h>

#include "texts/reasons.h"

Reason reason_of(int system_error) {
    switch (system_error) {
        case ENOENT:
            return Reason::NO_SUCH_FILE;
        case ENOTDIR:
            return Reason::NOT_A_DIRECTORY;
        case EISDIR:
            return Reason::IS_A_DIRECTORY;
        case EACCES:
            return Reason::NO_PERMISSION;
        // Kept apart from EACCES, since each has words of its own: "not permitted" here,
        // "permission denied" there.
        case EPERM:
            return Reason::NOT_PERMITTED;
        case EROFS:
            return Reason::READ_ONLY;
        case ENOSPC:
            return Reason::DISK_FULL;
        case EDQUOT:
            return Reason::QUOTA;
        case EFBIG:
            return Reason::TOO_LARGE;
        case EIO:
            return Reason::IO_ERROR;
        case ENODEV:
            return Reason::NO_DEVICE;
        case ENXIO:
            return Reason::NO_DEVICE_BEHIND;
        case EBUSY:
            return Reason::BUSY;
        case EPIPE:
            return Reason::BROKEN_PIPE;
        case ENAMETOOLONG:
            return Reason::NAME_TOO_LONG;
        case ETIMEDOUT:
            return Reason::TIMED_OUT;
        // EAGAIN, for example, has no case, so it ends here.
        default:
            return Reason::UNKNOWN;
    }
}

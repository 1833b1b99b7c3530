/*
 * Checks the path from an error number to the words a person reads: the number is mapped to a
 * Reason, and the Reason picks an entry in the reasons array of the English or the Japanese Texts.
 * Errno values take the whole path through reason_words, while Windows numbers are mapped by
 * reason_of_windows_error and looked up in the array by the test itself. An errno value with no
 * Reason of its own must come out in strerror's words instead. The tests change no shared state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "run/failure_lines.h"
#include "texts/reasons.h"
#include "texts/reasons_windows_table.h"
#include "texts/texts.h"

namespace {

// The reasons people meet, each in the program's own words in both languages.
const int MET_ERRORS[] = {ENOENT, ENOTDIR, EISDIR, EACCES, EPERM, EROFS, ENOSPC,       EDQUOT,
                          EFBIG,  EIO,     ENODEV, ENXIO,  EBUSY, EPIPE, ENAMETOOLONG, ETIMEDOUT};

// One byte of 0x80 or above is enough: UTF-8 builds each character outside ASCII from such bytes
// alone. Empty text gives false.
bool has_non_ascii(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE3 reads as -29, and without the cast the
        // comparison would never hold.
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

TEST(FailureReasons, EachReasonPeopleMeetHasWordsInBothLanguages) {
    for (const int error : MET_ERRORS) {
        SCOPED_TRACE(std::strerror(error));
        EXPECT_NE(reason_of(error), Reason::UNKNOWN);
        // Held as std::string so that EXPECT_NE below compares characters, not addresses.
        const std::string english = reason_words(error, ENGLISH_TEXTS);
        const std::string japanese = reason_words(error, JAPANESE_TEXTS);
        EXPECT_FALSE(english.empty());
        EXPECT_FALSE(has_non_ascii(english)) << english;
        EXPECT_TRUE(has_non_ascii(japanese)) << japanese;
        EXPECT_NE(japanese, std::strerror(error));
    }
}

// A reason in the table with no words would print an empty reason.
// Each error said in its own words: a reason mapped to another's (over quota said as a full
// disk) is caught here, on Linux and for Windows' numbers as winerror.h gives them.
TEST(FailureReasons, EachErrorHasItsOwnWords) {
    // The same sixteen errors as MET_ERRORS: one added only there would be checked for having
    // words, but not for having the right ones.
    const struct {
        int error;
        const char* english;
    } linux_errors[] = {
        {ENOENT, "no such file or directory"},
        {ENOTDIR, "a part of the path is not a directory"},
        {EISDIR, "it is a directory"},
        {EACCES, "permission denied"},
        {EPERM, "not permitted"},
        {EROFS, "the file system is read-only"},
        {ENOSPC, "the disk is full"},
        {EDQUOT, "the disk quota is used up"},
        {EFBIG, "the file would be larger than allowed (a file-size limit)"},
        {EIO, "input/output error"},
        {ENODEV, "the device is gone"},
        {ENXIO, "no device behind it"},
        {EBUSY, "the device is busy"},
        {EPIPE, "the reader of the pipe has gone"},
        {ENAMETOOLONG, "the name is too long"},
        {ETIMEDOUT, "timed out"},
    };
    for (const auto& c : linux_errors) {
        EXPECT_STREQ(reason_words(c.error, ENGLISH_TEXTS), c.english) << std::strerror(c.error);
    }
    // Several numbers may share one reason: 23, 31 and 1117 all give "input/output error".
    const struct {
        unsigned long error;
        const char* english;
    } windows_errors[] = {
        {2, "no such file or directory"},          // ERROR_FILE_NOT_FOUND
        {3, "no such file or directory"},          // ERROR_PATH_NOT_FOUND
        {5, "permission denied"},                  // ERROR_ACCESS_DENIED
        {19, "the file system is read-only"},      // ERROR_WRITE_PROTECT
        {21, "the device is gone"},                // ERROR_NOT_READY
        {23, "input/output error"},                // ERROR_CRC
        {31, "input/output error"},                // ERROR_GEN_FAILURE
        {32, "another program has it open"},       // ERROR_SHARING_VIOLATION
        {33, "another program has it open"},       // ERROR_LOCK_VIOLATION
        {39, "the disk is full"},                  // ERROR_HANDLE_DISK_FULL
        {55, "the device is gone"},                // ERROR_DEV_NOT_EXIST
        {109, "the reader of the pipe has gone"},  // ERROR_BROKEN_PIPE
        {112, "the disk is full"},                 // ERROR_DISK_FULL
        {121, "timed out"},                        // ERROR_SEM_TIMEOUT
        {123, "the name is not allowed here"},     // ERROR_INVALID_NAME
        {161, "the name is not allowed here"},     // ERROR_BAD_PATHNAME
        {170, "the device is busy"},               // ERROR_BUSY
        {206, "the name is too long"},             // ERROR_FILENAME_EXCED_RANGE
        {223, "the file would be larger than allowed (a file-size limit)"},  // ERROR_FILE_TOO_LARGE
        {232, "the reader of the pipe has gone"},                            // ERROR_NO_DATA
        {267, "a part of the path is not a directory"},                      // ERROR_DIRECTORY
        {1117, "input/output error"},                                        // ERROR_IO_DEVICE
        {1167, "the device is gone"},         // ERROR_DEVICE_NOT_CONNECTED
        {1295, "the disk quota is used up"},  // ERROR_DISK_QUOTA_EXCEEDED
    };
    for (const auto& c : windows_errors) {
        const Reason reason = reason_of_windows_error(c.error);
        // ASSERT ends the test here, so UNKNOWN is never used as an index into the words below.
        ASSERT_NE(reason, Reason::UNKNOWN) << c.error;
        EXPECT_STREQ(ENGLISH_TEXTS.reasons[static_cast<int>(reason)], c.english) << c.error;
    }
    // 0 is Windows' number for success, so it must not be given a reason for failing.
    EXPECT_EQ(reason_of_windows_error(0), Reason::UNKNOWN);
    EXPECT_EQ(reason_of_windows_error(87), Reason::UNKNOWN);  // ERROR_INVALID_PARAMETER
}

TEST(FailureReasons, EveryReasonOfTheTableHasWords) {
    // Entry 0 is left out, here and in the comparison below; a reason added before REASON_COUNT is
    // covered without touching this test.
    for (int reason = 1; reason < REASON_COUNT; ++reason) {
        SCOPED_TRACE(reason);
        for (const Texts* texts : {&ENGLISH_TEXTS, &JAPANESE_TEXTS}) {
            // Must end the test on a null entry, since strlen on the next line cannot take one.
            ASSERT_NE(texts->reasons[reason], nullptr);
            EXPECT_GT(std::strlen(texts->reasons[reason]), 0u);
        }
    }
    // Two reasons with the same words would be one too many.
    for (int a = 1; a < REASON_COUNT; ++a) {
        // Starting at a + 1 meets each pair once and never compares an entry with itself.
        for (int b = a + 1; b < REASON_COUNT; ++b) {
            EXPECT_STRNE(ENGLISH_TEXTS.reasons[a], ENGLISH_TEXTS.reasons[b]);
            EXPECT_STRNE(JAPANESE_TEXTS.reasons[a], JAPANESE_TEXTS.reasons[b]);
        }
    }
}

TEST(FailureReasons, AnyOtherErrorHasTheSystemsWords) {
    // Errors outside the table: even with the Japanese texts, the words are the system's own.
    for (const int error : {ELOOP, EOVERFLOW, EMLINK}) {
        EXPECT_EQ(reason_of(error), Reason::UNKNOWN);
        EXPECT_STREQ(reason_words(error, JAPANESE_TEXTS), std::strerror(error));
        EXPECT_STREQ(reason_words(error, ENGLISH_TEXTS), std::strerror(error));
    }
}

}  // namespace

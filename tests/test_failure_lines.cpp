#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "run/failure_lines.h"
#include "texts/reasons.h"
#include "texts/texts.h"

namespace {

// The reasons people meet, each in the program's own words in both languages.
const int MET_ERRORS[] = {ENOENT, ENOTDIR, EISDIR, EACCES, EPERM, EROFS, ENOSPC,       EDQUOT,
                          EFBIG,  EIO,     ENODEV, ENXIO,  EBUSY, EPIPE, ENAMETOOLONG, ETIMEDOUT};

bool has_non_ascii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

TEST(FailureReasons, EachReasonPeopleMeetHasWordsInBothLanguages) {
    for (const int error : MET_ERRORS) {
        SCOPED_TRACE(std::strerror(error));
        EXPECT_NE(reason_of(error), Reason::UNKNOWN);
        const std::string english = reason_words(error, ENGLISH_TEXTS);
        const std::string japanese = reason_words(error, JAPANESE_TEXTS);
        EXPECT_FALSE(english.empty());
        EXPECT_FALSE(has_non_ascii(english)) << english;
        EXPECT_TRUE(has_non_ascii(japanese)) << japanese;
        EXPECT_NE(japanese, std::strerror(error));
    }
}

// A reason in the table with no words would print an empty reason.
TEST(FailureReasons, EveryReasonOfTheTableHasWords) {
    for (int reason = 1; reason < REASON_COUNT; ++reason) {
        SCOPED_TRACE(reason);
        for (const Texts* texts : {&ENGLISH_TEXTS, &JAPANESE_TEXTS}) {
            ASSERT_NE(texts->reasons[reason], nullptr);
            EXPECT_GT(std::strlen(texts->reasons[reason]), 0u);
        }
    }
    // Two reasons with the same words would be one too many.
    for (int a = 1; a < REASON_COUNT; ++a) {
        for (int b = a + 1; b < REASON_COUNT; ++b) {
            EXPECT_STRNE(ENGLISH_TEXTS.reasons[a], ENGLISH_TEXTS.reasons[b]);
            EXPECT_STRNE(JAPANESE_TEXTS.reasons[a], JAPANESE_TEXTS.reasons[b]);
        }
    }
}

TEST(FailureReasons, AnyOtherErrorHasTheSystemsWords) {
    for (const int error : {ELOOP, EOVERFLOW, EMLINK}) {
        EXPECT_EQ(reason_of(error), Reason::UNKNOWN);
        EXPECT_STREQ(reason_words(error, JAPANESE_TEXTS), std::strerror(error));
        EXPECT_STREQ(reason_words(error, ENGLISH_TEXTS), std::strerror(error));
    }
}

}  // namespace

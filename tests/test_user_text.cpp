#include <gtest/gtest.h>

#include <cstring>

#include "run/user_text.h"

namespace {

TEST(UserText, ShowsControlBytesAsQuestionMarksAndTheRestAsItStands) {
    const char* text = "a\x1b[2J\x07\t\x7f\x80\xe3\x83\x9d\x83\x7c~ ";
    std::string shown;
    for (const char* c = text; *c != '\0'; ++c) shown += shown_byte(*c);
    EXPECT_EQ(shown, "a?[2J???\x80\xe3\x83\x9d\x83\x7c~ ");
}

TEST(UserText, CutsOnlyBetweenWholeCharacters) {
    struct Case {
        const char* text;
        int (*prefix)(const char*, int, int);
        int most;
        int bytes;
    };
    const Case cases[] = {
        {"abcdef", utf8_whole_prefix, 4, 4},
        {"abc", utf8_whole_prefix, 10, 3},
        {"a\xe3\x83\x9d\xe3\x83\x9d", utf8_whole_prefix, 5, 4},  // aポポ: not into the second
        {"a\xe3\x83\x9d\xe3\x83\x9d", utf8_whole_prefix, 7, 7},
        {"\xf0\x9f\x98\x80x", utf8_whole_prefix, 3, 0},       // a four-byte character
        {"a\xe3\x83", utf8_whole_prefix, 10, 1},              // a character cut short
        {"a\x83\x7c\x83\x7c", shift_jis_whole_prefix, 4, 3},  // aポポ
        {"a\x83\x7c\x83\x7c", shift_jis_whole_prefix, 5, 5},
        {"\xb1\xb2\xb3", shift_jis_whole_prefix, 2, 2},  // half-width katakana
        {"ab\x83", shift_jis_whole_prefix, 10, 2},       // a lead byte cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.prefix(c.text, static_cast<int>(std::strlen(c.text)), c.most), c.bytes);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "texts/user_text.h"

namespace {

TEST(UserText, ShowsControlBytesAsQuestionMarksAndTheRestAsItStands) {
    const char* text = "a\x1b[2J\x07\t\x7f\x80\xe3\x83\x9d\x83\x7c~ ";
    std::string shown;
    for (const char* c = text; *c != '\0'; ++c) shown += shown_byte(*c);
    EXPECT_EQ(shown, "a?[2J???\x80\xe3\x83\x9d\x83\x7c~ ");
}

// Every control character of the console's encoding shows as one '?', C1 ones too: "\xc2\x9b" is
// CSI to a UTF-8 terminal, and code page 932 reads a lone 0x80 as U+0080.
TEST(UserText, ShowsTheEncodingsControlCharactersAsQuestionMarks) {
    struct Case {
        const char* text;
        int (*shown)(const char*, int, char*, int);
        const char* expected;
    };
    const Case cases[] = {
        {"a\x1b[2J\x7f\tb", utf8_shown, "a?[2J??b"},
        {"a\xc2\x9b"
         "2Jb",
         utf8_shown, "a?2Jb"},
        {"\xc2\x80\xc2\x9f\xc2\xa0\xc3\xa9", utf8_shown, "??\xc2\xa0\xc3\xa9"},  // NBSP, é pass
        {"\xe3\x83\x9d\xc2", utf8_shown, "\xe3\x83\x9d\xc2"},  // a character cut short passes
        {"\x9b"
         "2J",
         utf8_shown,
         "\x9b"
         "2J"},  // a lone byte is no character: no terminal reads CSI
        // Stray lead bytes are bytes alone: the one before CSI does not take it in and pass it.
        {"\xff\xff\xff\xc2\x9b"
         "2J",
         utf8_shown, "\xff\xff\xff?2J"},
        {"a\x1b[2J\x7f\tb", shift_jis_shown, "a?[2J??b"},
        // ポ, 0x80, and a lead byte before ESC, which is no pair: the lead passes, ESC does not.
        {"\x83\x7c\x80\x81\x1b", shift_jis_shown, "\x83\x7c?\x81?"},
        {"\x81\x9b\xb1", shift_jis_shown, "\x81\x9b\xb1"},  // a pair whose trail looks like CSI
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        const int length = c.shown(c.text, static_cast<int>(std::strlen(c.text)), out, sizeof out);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), c.expected);
    }
    char small[3];
    EXPECT_EQ(utf8_shown("ab\xe3\x83\x9d", 5, small, sizeof small), 2);  // not half a character
    EXPECT_EQ(shift_jis_shown("a\x83\x7c", 3, small, 2), 1);
}

// Cut from the front, "..." and the end of a long name: never into a character.
TEST(UserText, KeepsTheEndOnWholeCharacters) {
    struct Case {
        const char* text;
        int (*suffix)(const char*, int, int);
        int most;
        int from;
    };
    const Case cases[] = {
        {"abcdef", utf8_whole_suffix, 4, 2},
        {"abc", utf8_whole_suffix, 10, 0},
        {"a\xe3\x83\x9d\xe3\x83\x9d", utf8_whole_suffix, 5, 4},
        {"abcdef", shift_jis_whole_suffix, 4, 2},
        // ポ is 83 7C, ー is 81 5B: a cut at count - most lands on a trail byte (0x83 looks like a
        // lead), found only by reading from the start.
        {"\x83\x7c\x81\x5b\x83\x7c", shift_jis_whole_suffix, 3, 4},
        {"\x83\x83\x83\x83\x83\x83", shift_jis_whole_suffix, 3,
         4},  // ャャャ: trails look like leads
        {"a\x83\x83\x83\x83", shift_jis_whole_suffix, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.suffix(c.text, static_cast<int>(std::strlen(c.text)), c.most), c.from);
    }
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
        {"\xc3\xe3\x83\x9d", utf8_whole_prefix, 2, 1},        // a stray lead, not half of ポ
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

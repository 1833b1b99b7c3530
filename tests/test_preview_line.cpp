/*
 * Composes the preview's status line for a table of states and compares it with the text a user
 * should read, in English and Japanese. The expected width comes from a column count made here
 * from the UTF-8 bytes, so an error in the unit's own counting cannot hide itself. Cases whose way
 * is too long to fit have no expected text; for them the width, the keys at the end and the place
 * of the cut are checked. The last test calls the counting and cutting functions directly on a
 * short mixed string.
 */
#include <gtest/gtest.h>

#include <string>

#include "terminal/preview_line.h"
#include "texts/texts.h"

namespace {

// Columns as a terminal shows UTF-8: counted here apart from the unit, by the lead bytes.
int columns_of(const std::string& text) {
    // Continuation bytes, 0x80 to 0xBF, match neither condition and add nothing, so a character is
    // counted once, at its lead byte. Two-byte characters count as one column and longer ones as
    // two, which suits the kana and kanji used here but is no general width rule.
    int count = 0;
    for (unsigned char c : text) {
        if (c < 0x80 || (c >= 0xC0 && c < 0xE0)) count += 1;
        if (c >= 0xE0) count += 2;
    }
    return count;
}

bool ends_with(const std::string& text, const std::string& end) {
    // The size test must come first: with a text shorter than the ending, the unsigned subtraction
    // would wrap round to a huge position and compare would throw.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::string LONG_WAY(120, 'w');
// Thirty-five characters of three bytes each: 105 bytes but 70 columns, so counting bytes as
// columns would cut it far too early.
const std::string JAPANESE_WAY =
    "ドライバの報告ドライバの報告ドライバの報告ドライバの報告ドライバの報告";

TEST(PreviewLine, SaysWhatComesTheWayThePaceTheSavesAndTheKeys) {
    const struct {
        const char* what;
        PreviewLineState state;
        const Texts& texts;
        std::string said;  // empty: only that it fits and keeps the keys
    } cases[] = {
        {"waiting",
         {PreviewPhase::WAITING, 0, 0, 0, 0, "serial port"},
         ENGLISH_TEXTS,
         "Waiting for the device | serial port | Enter: save, q: quit"},
        {"receiving, pictures a second, saves",
         {PreviewPhase::RECEIVING, 12, 40, 518, 3, "FT232R, bit-bang"},
         ENGLISH_TEXTS,
         "Picture 12: 40% | FT232R, bit-bang | 1.93 pictures/s | 3 saved | Enter: save, q: "
         "quit"},
        {"just under ten seconds a picture, rounded",
         {PreviewPhase::RECEIVING, 2, 0, 9999, 0, "serial port"},
         ENGLISH_TEXTS,
         "Picture 2: 0% | serial port | 0.10 pictures/s | Enter: save, q: quit"},
        {"minutes a picture",
         {PreviewPhase::RECEIVING, 3, 99, 155000, 1, "CH340 driver's reports"},
         ENGLISH_TEXTS,
         "Picture 3: 99% | CH340 driver's reports | a picture every 2:35 | 1 saved | Enter: save, "
         "q: "
         "quit"},
        {"Japanese",
         {PreviewPhase::RECEIVING, 7, 5, 250, 2, "シリアルポート"},
         JAPANESE_TEXTS,
         "画像7を受信中: 5% | シリアルポート | 毎秒4.00枚 | 2枚保存済み | Enter: 保存、q: 終了"},
        // Between paced pictures, as the series says it: the seconds rounded up.
        {"paused until the next picture",
         {PreviewPhase::PAUSED, 3, 0, 2000, 1, "serial port", 1200},
         ENGLISH_TEXTS,
         "Picture 3: begins in 0:02 | serial port | 0.50 pictures/s | 1 saved | Enter: save, q: "
         "quit"},
        {"paused, in Japanese",
         {PreviewPhase::PAUSED, 4, 0, 0, 0, "シリアルポート", 65000},
         JAPANESE_TEXTS,
         "4枚目: 開始まで1:05 | シリアルポート | Enter: 保存、q: 終了"},
        {"a control character in the way shows as ?",
         {PreviewPhase::WAITING, 0, 0, 0, 0, "FT\x1b[2J"},
         ENGLISH_TEXTS,
         "Waiting for the device | FT?[2J | Enter: save, q: quit"},
        {"a long way gives up its room",
         {PreviewPhase::RECEIVING, 99999, 100, 60, 123456, LONG_WAY.c_str()},
         ENGLISH_TEXTS,
         ""},
        {"a long Japanese way, cut between characters",
         {PreviewPhase::RECEIVING, 99999, 100, 999999, 123456, JAPANESE_WAY.c_str()},
         JAPANESE_TEXTS,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char line[PREVIEW_LINE_BYTES];

        const int length = compose_preview_line(c.state, c.texts, line);

        const std::string said(line, static_cast<std::size_t>(length));
        // The returned length leaves out the NUL, and reading the buffer as a C string must stop
        // at the same place; a stray NUL inside the text would show here too.
        EXPECT_EQ(said.size(), std::string(line).size()) << "NUL-ended";
        EXPECT_LE(columns_of(said), PREVIEW_LINE_COLUMNS) << said;
        // The keys have to survive whole even when the way is cut, since they tell the user how to
        // save and quit.
        EXPECT_TRUE(ends_with(said, c.texts.preview_keys)) << said;
        if (!c.said.empty()) {
            EXPECT_EQ(said, c.said);
        } else {
            // The way filled the room it had: the line is as wide as it may be, less one
            // column where the cut fell before a full-width character.
            EXPECT_GE(columns_of(said), PREVIEW_LINE_COLUMNS - 1) << said;
            // Whole characters only: the text is still valid UTF-8 where it was cut.
            const std::size_t cut = said.find(" | ");
            ASSERT_NE(cut, std::string::npos);
            const unsigned char before = static_cast<unsigned char>(said[cut - 1]);
            EXPECT_TRUE(before < 0x80 || (before >= 0x80 && before < 0xC0)) << said;
        }
    }
}

TEST(PreviewLine, CountsTwoColumnsForAFullWidthCharacter) {
    const std::string text = "a画b";
    EXPECT_EQ(console_columns(text.data(), static_cast<int>(text.size())), 4);
    // The middle character takes columns two and three. A limit of 2 therefore leaves only the one
    // byte of "a", a limit of 3 takes 1 + 3 = 4 bytes, and 4 takes all 5.
    EXPECT_EQ(console_prefix_within(text.data(), static_cast<int>(text.size()), 2), 1);
    EXPECT_EQ(console_prefix_within(text.data(), static_cast<int>(text.size()), 3), 4);
    EXPECT_EQ(console_prefix_within(text.data(), static_cast<int>(text.size()), 4), 5);
}

}  // namespace

/*
 * Checks how a picture name with # and % parts is judged and filled in. One function classifies a
 * name and gives the offset of its fault, one tells whether different pictures can get different
 * names from it, and one writes the finished name into a caller's array. Tables of inputs and
 * expected results drive most tests, and a time is passed in as a fixed std::tm, so no result
 * depends on the clock or the time zone.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "picture/picture_name.h"

namespace {

// Takes the year and month as written in a date and stores the offsets std::tm wants: 2024 becomes
// 124 and March becomes 2. The day of the year is passed already counted from zero, and nothing
// here derives it, so it must be made to agree with the date by hand.
std::tm local_time(int year, int month, int day, int hour, int minute, int second, int yday) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    time.tm_yday = yday;
    return time;
}

// The last argument counts the days before the date in a leap year: 31 + 29 + 4 = 64, which %j
// prints one higher, as 065.
const std::tm MARCH_5_2024 = local_time(2024, 3, 5, 7, 8, 9, 64);

TEST(PictureName, Checked) {
    using K = PictureNameKind;
    const struct {
        const char* name;
        // Passing the separator rule as an argument lets both rules run on one machine. It decides
        // the result: pi#cs before a backslash is part of a plain file name under false, but a
        // directory under true, where the # is refused at offset 5.
        bool backslash_separates;
        PictureNameKind kind;
        // Zero-based offset of the character that starts the fault, and 0 for an accepted name. In
        // "shot%%%.bmp" the percents at 4 and 5 form a pair, so the lone one is at 6. A fault in a
        // directory is reported ahead of an unknown field: "a/%q/x-%Y.bmp" gives IN_DIRECTORY at
        // 2.
        int at;
    } cases[] = {
        {"output.bmp", false, K::PLAIN, 0},
        {"", false, K::PLAIN, 0},
        {"dir/sub/shot.png", false, K::PLAIN, 0},
        {"shot-####.bmp", false, K::PATTERN, 0},
        {"#", false, K::PATTERN, 0},
        {"/#", false, K::PATTERN, 0},
        {"%Y-%m-%d_%H%M%S_%j.bmp", false, K::PATTERN, 0},
        {"100%%.bmp", false, K::PATTERN, 0},
        {"dir/%%%Y", false, K::PATTERN, 0},
        {"%q.bmp", false, K::UNKNOWN_FIELD, 0},
        {"shot-%y.bmp", false, K::UNKNOWN_FIELD, 5},
        {"shot-%F.bmp", false, K::UNKNOWN_FIELD, 5},
        {"shot%%%.bmp", false, K::UNKNOWN_FIELD, 6},
        {"shot%", false, K::UNKNOWN_FIELD, 4},
        {"dir#/x.bmp", false, K::IN_DIRECTORY, 3},
        {"%Y/x.bmp", false, K::IN_DIRECTORY, 0},
        {"a/%q/x-%Y.bmp", false, K::IN_DIRECTORY, 2},
        {"a/b%%/x.bmp", false, K::IN_DIRECTORY, 3},
        // Where '\' separates (Windows) and where it is a character of the name like any other.
        {"pics\\#.bmp", false, K::PATTERN, 0},
        {"pi#cs\\shot.bmp", false, K::PATTERN, 0},
        {"C:\\pics\\shot-##.bmp", true, K::PATTERN, 0},
        {"C:\\pi#cs\\shot.bmp", true, K::IN_DIRECTORY, 5},
        {"C:\\%Y\\shot.bmp", true, K::IN_DIRECTORY, 3},
        {"C:/pics\\%H/shot.bmp", true, K::IN_DIRECTORY, 8},
        {"C:\\pics/shot-%q.bmp", true, K::UNKNOWN_FIELD, 13},
    };
    for (const auto& c : cases) {
        const PictureNameCheck check = check_picture_name(c.name, c.backslash_separates);
        EXPECT_EQ(check.kind, c.kind) << c.name;
        EXPECT_EQ(check.at, c.at) << c.name;
    }
}

// Being a PATTERN is not enough to vary: "100%%.bmp" is one, yet it expands to a single fixed
// name. Percents pair from the left, so "%%Y" is a literal percent and a Y, while "%%%j" is a
// literal percent followed by a real field.
TEST(PictureName, VariesOnlyWithANumberOrATimeField) {
    const struct {
        const char* name;
        bool varies;
    } cases[] = {
        {"output.bmp", false}, {"100%%.bmp", false}, {"%%Y.bmp", false}, {"#.bmp", true},
        {"%S.bmp", true},      {"%%%j.bmp", true},   {"%", false},
    };
    for (const auto& c : cases) EXPECT_EQ(picture_name_varies(c.name), c.varies) << c.name;
}

TEST(PictureName, Expanded) {
    const std::tm new_year = local_time(2023, 1, 1, 0, 0, 0, 0);
    // Second 60 is the leap second std::tm allows, and day 365 from zero is the 366th of a leap
    // year, so both fields are tried at their top values.
    const std::tm leap_end = local_time(2024, 12, 31, 23, 59, 60, 365);
    const std::tm year_999 = local_time(999, 6, 15, 12, 30, 45, 165);
    const struct {
        const char* pattern;
        // A run of # sets the least width, not the most: 7 in "a#b##c###" gives 7, 07 and 007,
        // while 10000 in #### widens to five digits instead of losing one.
        long number;
        const std::tm* time;
        const char* expanded;
    } cases[] = {
        {"output.bmp", 1, &MARCH_5_2024, "output.bmp"},
        {"shot-####.bmp", 1, &MARCH_5_2024, "shot-0001.bmp"},
        {"shot-####.bmp", 9999, &MARCH_5_2024, "shot-9999.bmp"},
        {"shot-####.bmp", 10000, &MARCH_5_2024, "shot-10000.bmp"},
        {"shot-####.bmp", 1234567890123, &MARCH_5_2024, "shot-1234567890123.bmp"},
        {"#", 123, &MARCH_5_2024, "123"},
        {"a#b##c###", 7, &MARCH_5_2024, "a7b07c007"},
        {"dir/x-#", 42, &MARCH_5_2024, "dir/x-42"},
        {"%Y%m%d-%H%M%S.png", 1, &MARCH_5_2024, "20240305-070809.png"},
        {"%j", 1, &MARCH_5_2024, "065"},
        {"%j", 1, &new_year, "001"},
        {"%Y-%j %H:%M:%S", 1, &leap_end, "2024-366 23:59:60"},
        {"%Y-%m-%d", 1, &year_999, "0999-06-15"},
        {"100%%.bmp", 1, &MARCH_5_2024, "100%.bmp"},
        {"%%Y", 1, &MARCH_5_2024, "%Y"},
        {"%%%Y%%", 1, &MARCH_5_2024, "%2024%"},
        {"%%#", 3, &MARCH_5_2024, "%3"},
    };
    for (const auto& c : cases) {
        char expanded[TEMPORARY_NAME_BYTES];
        ASSERT_TRUE(expand_picture_name(c.pattern, c.number, *c.time, expanded)) << c.pattern;
        EXPECT_STREQ(expanded, c.expanded) << c.pattern << " for " << c.number;
    }
}

// The limit applies to the expanded name, not to the pattern, and a name that does not fit is
// refused whole: the array then holds an empty string, never a shortened name that could pass for
// a real one.
TEST(PictureName, LongestNameFitsAndOneMoreCharacterDoesNot) {
    char expanded[TEMPORARY_NAME_BYTES];
    const std::string longest(MOST_PICTURE_NAME_CHARS, 'x');
    ASSERT_TRUE(expand_picture_name(longest.c_str(), 1, MARCH_5_2024, expanded));
    EXPECT_EQ(std::string(expanded), longest);
    EXPECT_FALSE(expand_picture_name((longest + "x").c_str(), 1, MARCH_5_2024, expanded));
    EXPECT_STREQ(expanded, "");

    // A number that widens past the limit, a field that would end past it, one that just fits.
    const std::string before_number(MOST_PICTURE_NAME_CHARS - 2, 'x');
    ASSERT_TRUE(expand_picture_name((before_number + "##").c_str(), 99, MARCH_5_2024, expanded));
    EXPECT_EQ(std::string(expanded), before_number + "99");
    // The pattern that took 99 now fails, since 100 needs three characters where two are left.
    EXPECT_FALSE(expand_picture_name((before_number + "##").c_str(), 100, MARCH_5_2024, expanded));
    EXPECT_STREQ(expanded, "");
    const std::string before_year(MOST_PICTURE_NAME_CHARS - 4, 'x');
    ASSERT_TRUE(expand_picture_name((before_year + "%Y").c_str(), 1, MARCH_5_2024, expanded));
    EXPECT_EQ(std::string(expanded), before_year + "2024");
    // The extra x leaves three characters for the four of 2024.
    EXPECT_FALSE(expand_picture_name((before_year + "x%Y").c_str(), 1, MARCH_5_2024, expanded));
    // %% shrinks: a pattern longer than the limit may still give a name within it.
    const std::string percents(MOST_PICTURE_NAME_CHARS - 1, 'x');
    ASSERT_TRUE(expand_picture_name((percents + "%%").c_str(), 1, MARCH_5_2024, expanded));
    EXPECT_EQ(std::string(expanded), percents + "%");
}

TEST(PictureName, UnknownFieldIsNotExpanded) {
    // Filled beforehand so that the first empty-string check proves the failed call cleared the
    // array.
    char expanded[TEMPORARY_NAME_BYTES] = "left over";
    EXPECT_FALSE(expand_picture_name("shot-%q.bmp", 1, MARCH_5_2024, expanded));
    EXPECT_STREQ(expanded, "");
    EXPECT_FALSE(expand_picture_name("shot%", 1, MARCH_5_2024, expanded));
    EXPECT_STREQ(expanded, "");
}

// A default that did not vary would give every picture of a series the same name.
TEST(PictureName, DefaultForASeriesIsAPatternThatVaries) {
    EXPECT_EQ(check_picture_name(SERIES_FILE_NAME).kind, PictureNameKind::PATTERN);
    EXPECT_TRUE(picture_name_varies(SERIES_FILE_NAME));
    char expanded[TEMPORARY_NAME_BYTES];
    ASSERT_TRUE(expand_picture_name(SERIES_FILE_NAME, 2, MARCH_5_2024, expanded));
    EXPECT_STREQ(expanded, "output-0002.bmp");
}

}  // namespace

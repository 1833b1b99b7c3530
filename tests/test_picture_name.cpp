/*
 * Pins down how picture names are built from a pattern in which a run of '#' is the picture's
 * number, '%' fields are parts of the local time and %% is a plain percent sign. Table-driven
 * tests first take the pure functions one by one: classifying a name, expanding it into a caller's
 * buffer, reading a number back out of a directory entry and putting a suffix before the
 * extension. The run tests then join these over real files, where begin_run_names sets the
 * pattern, run_picture_name proposes a name and run_name_saved records it before the next is asked
 * for. The last test covers names and reparse tags that Windows treats specially.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "picture/picture_name.h"
#include "picture/run_names.h"
#include "picture/windows_names.h"
#include "tests/test_files.h"

namespace {

// Takes the year and month as people write them and stores them as std::tm counts them, from 1900
// and from 0. The day of the year is passed in as tm_yday, already counted from 0, because nothing
// here derives it. The fields are never normalised, so a second of 60 stays 60.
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

// 5 March of a leap year is day 31 + 29 + 5 = 65, which tm_yday holds as 64 and %j prints as 065.
const std::tm MARCH_5_2024 = local_time(2024, 3, 5, 7, 8, 9, 64);

TEST(PictureName, Checked) {
    using K = PictureNameKind;
    const struct {
        const char* name;
        // Passed explicitly, so that both separator rules are tested whatever system the tests run
        // on.
        bool backslash_separates;
        PictureNameKind kind;
        // Offset of the '%' that begins the unknown field, counted from the start of the whole
        // name and not of its file part: in "a/b%%/x%.bmp" the lone '%' is at 7. It is 0 for the
        // other kinds, but "%q.bmp" also gives 0, so only the kind tells whether there is an
        // error.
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
        // The directory part is taken as it stands: its '#' and '%' are no fields.
        {"dir#/x.bmp", false, K::PLAIN, 0},
        {"%Y/x.bmp", false, K::PLAIN, 0},
        {"a/%q/x-%Y.bmp", false, K::PATTERN, 0},
        {"a/b%%/x%.bmp", false, K::UNKNOWN_FIELD, 7},
        // Where '\' separates (Windows) and where it is a character of the name like any other.
        {"pics\\#.bmp", false, K::PATTERN, 0},
        {"pi#cs\\shot.bmp", false, K::PATTERN, 0},
        {"C:\\pics\\shot-##.bmp", true, K::PATTERN, 0},
        {"C:\\pi#cs\\shot.bmp", true, K::PLAIN, 0},
        {"C:\\%Y\\shot.bmp", true, K::PLAIN, 0},
        {"C:/pics\\%H/shot-#.bmp", true, K::PATTERN, 0},
        {"C:\\pics%q\\shot.bmp", false, K::UNKNOWN_FIELD, 7},
        {"C:\\pics/shot-%q.bmp", true, K::UNKNOWN_FIELD, 13},
    };
    for (const auto& c : cases) {
        const PictureNameCheck check = check_picture_name(c.name, c.backslash_separates);
        EXPECT_EQ(check.kind, c.kind) << c.name;
        EXPECT_EQ(check.at, c.at) << c.name;
    }
}

// Percent signs are read in pairs from the left: "%%Y" is a literal '%' and a 'Y' and so stays the
// same, while "%%%j" is a literal '%' followed by the field %j. A '%' with nothing after it is no
// time field, and fields in the directory part do not count.
TEST(PictureName, VariesOnlyWithANumberOrATimeField) {
    const struct {
        const char* name;
        bool varies;
    } cases[] = {
        {"output.bmp", false}, {"100%%.bmp", false}, {"%%Y.bmp", false}, {"#.bmp", true},
        {"%S.bmp", true},      {"%%%j.bmp", true},   {"%", false},       {"d#/x.bmp", false},
        {"%S/x.bmp", false},   {"%S/x#", true},
    };
    for (const auto& c : cases) EXPECT_EQ(picture_name_varies(c.name), c.varies) << c.name;
}

// The length of a run of '#' is a least width, not a limit: 7 in "a#b##c###" becomes 7, 07 and
// 007, and 10000 under "####" is written with all five digits.
TEST(PictureName, Expanded) {
    const std::tm new_year = local_time(2023, 1, 1, 0, 0, 0, 0);
    // A leap second on the last day of a leap year, so that %S is seen to reach 60 and %j 366.
    const std::tm leap_end = local_time(2024, 12, 31, 23, 59, 60, 365);
    // A year of three digits, which %Y has to pad to 0999; tm_year is negative here (999 - 1900 =
    // -901).
    const std::tm year_999 = local_time(999, 6, 15, 12, 30, 45, 165);
    const struct {
        const char* pattern;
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
        // Only the file's name is expanded.
        {"r##/%Y/%%-#.bmp", 5, &MARCH_5_2024, "r##/%Y/%-5.bmp"},
        {"/C#/x", 5, &MARCH_5_2024, "/C#/x"},
    };
    for (const auto& c : cases) {
        char expanded[TEMPORARY_NAME_BYTES];
        // ASSERT and not EXPECT, since the comparison below reads a buffer that has no contents of
        // its own before the call.
        ASSERT_TRUE(expand_picture_name(c.pattern, c.number, *c.time, expanded)) << c.pattern;
        EXPECT_STREQ(expanded, c.expanded) << c.pattern << " for " << c.number;
    }
}

TEST(PictureName, LongestNameFitsAndOneMoreCharacterDoesNot) {
    char expanded[TEMPORARY_NAME_BYTES];
    const std::string longest(MOST_PICTURE_NAME_CHARS, 'x');
    ASSERT_TRUE(expand_picture_name(longest.c_str(), 1, MARCH_5_2024, expanded));
    EXPECT_EQ(std::string(expanded), longest);
    EXPECT_FALSE(expand_picture_name((longest + "x").c_str(), 1, MARCH_5_2024, expanded));
    // A failed expansion leaves an empty string, not the part that did fit, so a cut-off name
    // cannot be taken for a real one.
    EXPECT_STREQ(expanded, "");

    // A number that widens past the limit, a field that would end past it, one that just fits.
    const std::string before_number(MOST_PICTURE_NAME_CHARS - 2, 'x');
    ASSERT_TRUE(expand_picture_name((before_number + "##").c_str(), 99, MARCH_5_2024, expanded));
    EXPECT_EQ(std::string(expanded), before_number + "99");
    // 100 needs three characters where "##" has two: the limit less 2, plus 3, is one too many,
    // although the pattern itself is exactly as long as the limit.
    EXPECT_FALSE(expand_picture_name((before_number + "##").c_str(), 100, MARCH_5_2024, expanded));
    EXPECT_STREQ(expanded, "");
    const std::string before_year(MOST_PICTURE_NAME_CHARS - 4, 'x');
    ASSERT_TRUE(expand_picture_name((before_year + "%Y").c_str(), 1, MARCH_5_2024, expanded));
    EXPECT_EQ(std::string(expanded), before_year + "2024");
    // The pattern is one character shorter than the limit, but %Y grows from two characters to
    // four, which makes the result one too long. It is the expanded length that counts.
    EXPECT_FALSE(expand_picture_name((before_year + "x%Y").c_str(), 1, MARCH_5_2024, expanded));
    // %% shrinks: a pattern longer than the limit may still give a name within it.
    const std::string percents(MOST_PICTURE_NAME_CHARS - 1, 'x');
    ASSERT_TRUE(expand_picture_name((percents + "%%").c_str(), 1, MARCH_5_2024, expanded));
    EXPECT_EQ(std::string(expanded), percents + "%");
}

TEST(PictureName, UnknownFieldIsNotExpanded) {
    // Filled beforehand, so that the check for an empty string proves that the failing call
    // cleared the buffer.
    char expanded[TEMPORARY_NAME_BYTES] = "left over";
    EXPECT_FALSE(expand_picture_name("shot-%q.bmp", 1, MARCH_5_2024, expanded));
    EXPECT_STREQ(expanded, "");
    EXPECT_FALSE(expand_picture_name("shot%", 1, MARCH_5_2024, expanded));
    EXPECT_STREQ(expanded, "");
}

TEST(PictureName, DefaultForASeriesIsAPatternThatVaries) {
    EXPECT_EQ(check_picture_name(SERIES_FILE_NAME).kind, PictureNameKind::PATTERN);
    EXPECT_TRUE(picture_name_varies(SERIES_FILE_NAME));
    char expanded[TEMPORARY_NAME_BYTES];
    // Ties the default pattern to its expansion: its run of four '#' turns 2 into 0002.
    ASSERT_TRUE(expand_picture_name(SERIES_FILE_NAME, 2, MARCH_5_2024, expanded));
    EXPECT_STREQ(expanded, "output-0002.bmp");
}

TEST(PictureName, DefaultFollowsTheFormat) {
    EXPECT_STREQ(default_picture_name(false, PictureFormat::BMP), "output.bmp");
    EXPECT_STREQ(default_picture_name(true, PictureFormat::BMP), "output-####.bmp");
    EXPECT_STREQ(default_picture_name(false, PictureFormat::PNG), "output.png");
    EXPECT_STREQ(default_picture_name(true, PictureFormat::PNG), "output-####.png");
}

// The reverse of expansion: an entry has to match the whole file part of the pattern. The result
// is the number it holds, 0 when it matches a pattern that has no '#', and -1 when it does not
// match. No time is passed in, so a time field matches by its digits: %j takes exactly three,
// which splits "0657" under "%j#" into 065 and the number 7.
TEST(PictureName, NumberANameInTheDirectoryHolds) {
    const struct {
        const char* pattern;
        // A bare name as a directory listing gives it, which is why the pattern's own directory is
        // left out of the match. In "1235.bmp" under "#5.bmp" the number must stop at 123, as the
        // last 5 belongs to the pattern's text.
        const char* entry;
        long number;
    } cases[] = {
        {"output-####.bmp", "output-0005.bmp", 5},
        {"output-####.bmp", "output-12345.bmp", 12345},
        {"output-####.bmp", "output-00012.bmp", -1},  // widened, a number has no leading zero
        {"output-####.bmp", "output-005.bmp", -1},    // narrower than its run
        {"output-####.bmp", "output-0005.png", -1},
        {"output-####.bmp", "output-0005.bmp.tmp", -1},
        {"output-####.bmp", "output-0005-2.bmp", -1},
        {"output-####.bmp", "Output-0005.bmp", -1},
        {"output-####.bmp", ".", -1},
        {"dir/aimed-##.png", "aimed-03.png", 3},
        {"a#b##", "a7b07", 7},
        {"a#b##", "a7b08", -1},  // each run holds the same number
        {"#5.bmp", "1235.bmp", 123},
        {"#", "99", 99},
        {"#", "", -1},
        {"at-%Y%m%d-%H%M%S-#.bmp", "at-20240305-070809-12.bmp", 12},
        {"at-%Y%m%d-%H%M%S-#.bmp", "at-2024035-070809-12.bmp", -1},
        {"%%#", "%4", 4},
        {"%j#", "0657", 7},
        {"x-#", "x-999999999", 999999999},
        {"x-#", "x-1000000000", -1},  // past any number a run gives
        {"x-#", "x-99999999999999999999999", -1},
        {"plain.bmp", "plain.bmp", 0},
        {"s-%H%M%S.bmp", "s-120501.bmp", 0},
        {"s-%H%M%S.bmp", "s-12050.bmp", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_in_name(c.pattern, c.entry, false, false), c.number)
            << c.pattern << " " << c.entry;
    }
    // Where names differ only in case for one (Windows).
    EXPECT_EQ(number_in_name("C:\\p\\Shot-#.BMP", "shot-4.bmp", true, true), 4);
    // Only the last argument differs from the call above: with case significant, "Shot" and "shot"
    // are different names and nothing matches.
    EXPECT_EQ(number_in_name("C:\\p\\Shot-#.BMP", "shot-4.bmp", true, false), -1);
}

// The suffix goes before the last dot of the file part, so "a.b.png" becomes "a.b-3.png". A dot in
// the directory or at the very start of the file's name begins no extension, and there the suffix
// goes at the end.
TEST(PictureName, SuffixBeforeTheExtension) {
    const struct {
        const char* name;
        long suffix;
        const char* suffixed;
    } cases[] = {
        {"s-120501.bmp", 2, "s-120501-2.bmp"}, {"s-120501.bmp", 13, "s-120501-13.bmp"},
        {"dir.d/s", 2, "dir.d/s-2"},           {"a.b.png", 3, "a.b-3.png"},
        {".hidden", 2, ".hidden-2"},           {"d/.bmp", 2, "d/.bmp-2"},
    };
    for (const auto& c : cases) {
        char suffixed[TEMPORARY_NAME_BYTES];
        ASSERT_TRUE(suffixed_picture_name(c.name, c.suffix, suffixed, false)) << c.name;
        EXPECT_STREQ(suffixed, c.suffixed);
    }
    char suffixed[TEMPORARY_NAME_BYTES];
    // "-2" takes two characters, so this name just reaches the limit once suffixed and one more
    // 'x' passes it.
    const std::string longest(MOST_PICTURE_NAME_CHARS - 2, 'x');
    EXPECT_TRUE(suffixed_picture_name(longest.c_str(), 2, suffixed, false));
    EXPECT_FALSE(suffixed_picture_name((longest + "x").c_str(), 2, suffixed, false));
    EXPECT_STREQ(suffixed, "");
}

// The run's names over a real directory: what was there before, what the run saves.
TEST(RunNames, NeitherAPictureFromBeforeNorOneOfTheRunIsReplaced) {
    InTemporaryDirectory here;
    // For "output-####.bmp" only 0001 and 0007 match, the 0003 picture having another extension,
    // so numbering goes on at 7 + 1 = 8. The two s- files are for the time-field part further
    // down.
    for (const char* name : {"output-0001.bmp", "output-0007.bmp", "output-0003.png",
                             "output-99.bmp", "s-070809.bmp", "s-070809-2.bmp"}) {
        write_file(name, {1});
    }
    char name[TEMPORARY_NAME_BYTES];
    begin_run_names("output-####.bmp");
    EXPECT_EQ(run_first_number(), 8);  // output-99.bmp is narrower than the run
    // The first argument counts the pictures of this run from 1 and is added to the first number:
    // picture 1 is 8, picture 2 is 8 + 2 - 1 = 9.
    ASSERT_TRUE(run_picture_name(1, MARCH_5_2024, name));
    EXPECT_STREQ(name, "output-0008.bmp");
    run_name_saved(name);
    ASSERT_TRUE(run_picture_name(2, MARCH_5_2024, name));
    EXPECT_STREQ(name, "output-0009.bmp");

    // A time-field name replaces an earlier run's picture, never one of its own run: the next
    // suffix where nothing stands.
    begin_run_names("s-%H%M%S.bmp");
    EXPECT_EQ(run_first_number(), 1);
    // The first name replaces the older s-070809.bmp. That name then belongs to this run, so the
    // second picture needs a suffix; -2 already stands in the directory from before, which leaves
    // -3, and then -4 for the third.
    const char* expected[] = {"s-070809.bmp", "s-070809-3.bmp", "s-070809-4.bmp"};
    for (const char* want : expected) {
        ASSERT_TRUE(run_picture_name(1, MARCH_5_2024, name));
        EXPECT_STREQ(name, want);
        write_file(name, {2});
        // Marks the name as used by this run. Without it the next call could not tell the run's
        // own picture from an older one that may be replaced.
        run_name_saved(name);
    }

    // A plain name keeps replacing the one picture.
    begin_run_names("latest.bmp");
    // The name has no field that varies, so having been saved in this run does not lead to a
    // suffix: both rounds give latest.bmp.
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(run_picture_name(k + 1, MARCH_5_2024, name));
        EXPECT_STREQ(name, "latest.bmp");
        write_file(name, {3});
        run_name_saved(name);
    }

    // A directory that is not there holds no numbers; a pattern's directory's own '#' is none.
    begin_run_names("no-such/x-#.bmp");
    EXPECT_EQ(run_first_number(), 1);
    std::filesystem::create_directory("d#");
    write_file("d#/x-4.bmp", {4});
    begin_run_names("d#/x-#.bmp");
    EXPECT_EQ(run_first_number(), 5);
    // The number found in the directory is used for the file's name, while the '#' of "d#" stays
    // as it is.
    ASSERT_TRUE(run_picture_name(1, MARCH_5_2024, name));
    EXPECT_STREQ(name, "d#/x-5.bmp");
}

TEST(RunNames, TooLongOnceExpandedOrSuffixedIsNoName) {
    InTemporaryDirectory here;
    char name[TEMPORARY_NAME_BYTES];
    // The run's naming keeps the pattern, as the program's argv keeps it: each outlives its use.
    const std::string fits = std::string(MOST_PICTURE_NAME_CHARS - 1, 'x') + "#";
    begin_run_names(fits.c_str());
    // No numbered picture is in the directory, so picture 9 gets number 9, whose one digit just
    // fits; picture 10 needs a second digit and fails with an empty name.
    ASSERT_TRUE(run_picture_name(9, MARCH_5_2024, name));
    EXPECT_FALSE(run_picture_name(10, MARCH_5_2024, name));
    EXPECT_STREQ(name, "");
    const std::string before_second = std::string(MOST_PICTURE_NAME_CHARS - 2, 'x') + "%S";
    begin_run_names(before_second.c_str());
    ASSERT_TRUE(run_picture_name(1, MARCH_5_2024, name));
    // Nothing is written to disk here: the record of the saved name alone makes the next call for
    // the same second look for a suffix.
    run_name_saved(name);
    EXPECT_FALSE(run_picture_name(2, MARCH_5_2024, name));  // the suffix would pass the limit
}

TEST(WindowsNames, DevicesAndLinks) {
    const struct {
        const char* path;
        bool device;
    } names[] = {
        {"NUL", true},        {"nul.bmp", true},     {"COM2.png", true},
        {"aux", true},        {"Con.x.bmp", true},   {"prn", true},
        {"LPT9.bmp", true},   {"com1", true},        {"C:\\pics\\lpt1.png", true},
        {"d/CON .bmp", true}, {"C:nul", true},       {"COM0.bmp", false},
        {"COM10.bmp", false}, {"LPT.bmp", false},    {"nula.bmp", false},
        {"xnul.bmp", false},  {"output.bmp", false}, {"nul\\x.bmp", false},
        {"aux-#.bmp", false}, {"", false},           {".bmp", false},
        {"NUL:", true},       {"com3:x.bmp", true},  {"nul-:", false},
    };
    // What counts is the file part up to its first dot or colon, in any case and without a space
    // at its end: "d/CON .bmp" is the device CON, and "C:nul" is one after its drive. COM and LPT
    // need exactly one digit from 1 to 9, so COM0 and COM10 are ordinary names, as is a file
    // inside a directory called nul.
    for (const auto& c : names) EXPECT_EQ(names_windows_device(c.path), c.device) << c.path;
    // Tags as Microsoft's documentation numbers them.
    const struct {
        std::uint32_t tag;
        bool link;
    } tags[] = {
        {0xA000000C, true},   // IO_REPARSE_TAG_SYMLINK
        {0xA0000003, true},   // IO_REPARSE_TAG_MOUNT_POINT (a junction)
        {0xA000001B, true},   // IO_REPARSE_TAG_APPEXECLINK
        {0x80000017, false},  // IO_REPARSE_TAG_WOF (a compressed file)
        {0x80000013, false},  // IO_REPARSE_TAG_DEDUP
        {0x9000001A, false},  // IO_REPARSE_TAG_CLOUD_1
        {0x80000023, false},  // IO_REPARSE_TAG_AF_UNIX
    };
    // std::hex makes a failure print the tag in the base the table uses.
    for (const auto& c : tags) EXPECT_EQ(reparse_tag_is_link(c.tag), c.link) << std::hex << c.tag;
}

}  // namespace

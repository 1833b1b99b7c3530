/*
 * Checks which of two languages language_from_locale picks from five settings handed to it as
 * plain strings. Every case is a row of one table, and a single loop runs the rows, so the
 * settings come from the table and not from the environment the tests run in. English is the
 * answer wherever no row entry in force asks for Japanese.
 */
#include <gtest/gtest.h>

#include <string>

#include "texts/language.h"

namespace {

constexpr Language EN = Language::ENGLISH;
constexpr Language JA = Language::JAPANESE;

// CAPTURE_LANG, LANGUAGE, LC_ALL, LC_MESSAGES, LANG: null for unset.
TEST(Language, ReadsTheLocaleAsGettextDoes) {
    const struct {
        // Filled by position, so the five strings must stay in the order given above the test;
        // they share one type, and a swap would still compile.
        LocaleSettings settings;
        Language language;
    } cases[] = {
        {{nullptr, nullptr, nullptr, nullptr, nullptr}, EN},
        {{nullptr, nullptr, nullptr, nullptr, "ja_JP.UTF-8"}, JA},
        {{nullptr, nullptr, nullptr, nullptr, "ja_JP"}, JA},
        {{nullptr, nullptr, nullptr, nullptr, "ja"}, JA},
        {{nullptr, nullptr, nullptr, nullptr, "ja_JP.eucJP"}, JA},
        {{nullptr, nullptr, nullptr, nullptr, "en_US.UTF-8"}, EN},
        {{nullptr, nullptr, nullptr, nullptr, "C"}, EN},
        {{nullptr, nullptr, nullptr, nullptr, "C.UTF-8"}, EN},
        {{nullptr, nullptr, nullptr, nullptr, "POSIX"}, EN},
        {{nullptr, nullptr, nullptr, nullptr, "jam"}, EN},  // not "ja"
        {{nullptr, nullptr, nullptr, nullptr, "fr_FR.UTF-8"}, EN},
        // LC_ALL over LC_MESSAGES over LANG; an empty one counts as unset.
        {{nullptr, nullptr, "en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8"}, EN},
        {{nullptr, nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "C"}, JA},
        {{nullptr, nullptr, nullptr, "ja_JP.UTF-8", "en_US.UTF-8"}, JA},
        {{nullptr, nullptr, "", "ja_JP.UTF-8", "C"}, JA},
        {{nullptr, nullptr, "C", "ja_JP.UTF-8", "ja_JP.UTF-8"}, EN},
        // LANGUAGE decides over the locale, by its first Japanese or English entry, except where
        // the locale is C.
        {{nullptr, "ja", nullptr, nullptr, "en_US.UTF-8"}, JA},
        {{nullptr, "en", nullptr, nullptr, "ja_JP.UTF-8"}, EN},
        {{nullptr, "fr:ja:en", nullptr, nullptr, "en_US.UTF-8"}, JA},
        {{nullptr, "de:en_GB:ja", nullptr, nullptr, "ja_JP.UTF-8"}, EN},
        {{nullptr, "fr", nullptr, nullptr, "ja_JP.UTF-8"}, JA},
        {{nullptr, "", nullptr, nullptr, "ja_JP.UTF-8"}, JA},
        {{nullptr, "ja", nullptr, nullptr, "C"}, EN},
        {{nullptr, "ja", nullptr, nullptr, nullptr}, EN},
        // CAPTURE_LANG overrides all, when it is one of the two.
        {{"ja", nullptr, "C", nullptr, nullptr}, JA},
        {{"en", "ja", "ja_JP.UTF-8", nullptr, nullptr}, EN},
        {{"fr", nullptr, nullptr, nullptr, "ja_JP.UTF-8"}, JA},
        {{"JA", nullptr, nullptr, nullptr, "C"}, EN},
        {{"", nullptr, nullptr, nullptr, "ja_JP.UTF-8"}, JA},
    };
    for (const auto& c : cases) {
        const LocaleSettings& s = c.settings;
        // Keeps unset and empty apart in the trace, since the table has rows for both: null
        // becomes a bare dash, "" a pair of quotes. The null test must come first, as a
        // std::string cannot be built from null.
        auto shown = [](const char* v) {
            return v != nullptr ? "\"" + std::string(v) + "\"" : std::string("-");
        };
        // Names the row when it fails: the one for LANG=ja_JP reads - - - - "ja_JP".
        SCOPED_TRACE(shown(s.capture_lang) + " " + shown(s.language) + " " + shown(s.lc_all) + " " +
                     shown(s.lc_messages) + " " + shown(s.lang));
        // EXPECT, not ASSERT, so that one wrong row does not hide those after it.
        EXPECT_EQ(language_from_locale(s), c.language);
    }
}

}  // namespace

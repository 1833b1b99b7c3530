/*
 * Settles on Japanese or English from strings the caller supplies; the environment is not read
 * here. language_from_locale asks chosen_language first, then settles on one locale string, then
 * walks the language list, returning at the first step that decides. English is the result when
 * nothing matches.
 */
#include "texts/language.h"

#include <cstring>

namespace {

bool set(const char* value) { return value != nullptr && *value != '\0'; }

// "ja", "ja_JP", "ja_JP.UTF-8", "ja@variant": the language part is "ja".
bool names(const char* entry, std::size_t chars, const char* language) {
    const std::size_t length = std::strlen(language);
    // entry[length] is read only when `chars` exceeds `length`, so a match never looks past the
    // entry; "jav" fails because 'v' is no separator.
    return chars >= length && std::strncmp(entry, language, length) == 0 &&
           (chars == length || entry[length] == '_' || entry[length] == '.' ||
            entry[length] == '@');
}

}  // namespace

bool chosen_language(const char* capture_lang, Language& language) {
    if (capture_lang == nullptr) return false;
    if (std::strcmp(capture_lang, "ja") == 0) {
        language = Language::JAPANESE;
        return true;
    }
    if (std::strcmp(capture_lang, "en") == 0) {
        language = Language::ENGLISH;
        return true;
    }
    return false;
}

Language language_from_locale(const LocaleSettings& settings) {
    Language chosen = Language::ENGLISH;
    if (chosen_language(settings.capture_lang, chosen)) return chosen;
    const char* locale = set(settings.lc_all)        ? settings.lc_all
                         : set(settings.lc_messages) ? settings.lc_messages
                                                     : settings.lang;
    // The set() test comes first because `locale` may still be null here, which strcmp must not
    // get.
    if (!set(locale) || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0 ||
        std::strncmp(locale, "C.", 2) == 0) {
        return Language::ENGLISH;
    }
    if (set(settings.language)) {
        for (const char* entry = settings.language; *entry != '\0';) {
            const char* end = std::strchr(entry, ':');
            const std::size_t chars =
                end != nullptr ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
            if (names(entry, chars, "ja")) return Language::JAPANESE;
            if (names(entry, chars, "en")) return Language::ENGLISH;
            // Lands on the ':' or the final NUL. In "fr:ja", 2 skips "fr", then the colon; an
            // empty entry still advances by its colon.
            entry += chars;
            if (*entry == ':') ++entry;
        }
    }
    return names(locale, std::strlen(locale), "ja") ? Language::JAPANESE : Language::ENGLISH;
}

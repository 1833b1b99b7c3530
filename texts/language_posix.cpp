/*
 * Gathers the variables by position, in LocaleSettings' field order; getenv gives null for one not
 * set.
 */
#include <cstdlib>

#include "texts/language.h"

Language user_language() {
    return language_from_locale(LocaleSettings{std::getenv(LANGUAGE_SETTING),
                                               std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                               std::getenv("LC_MESSAGES"), std::getenv("LANG")});
}

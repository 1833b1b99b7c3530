/*
 * Tries the override, then the user's UI language; PRIMARYLANGID drops the sublanguage, so
 * regional variants compare equal.
 */
#include <windows.h>

#include <cstdlib>

#include "texts/language.h"

Language user_language() {
    Language chosen = Language::ENGLISH;
    if (chosen_language(std::getenv(LANGUAGE_SETTING), chosen)) return chosen;
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? Language::JAPANESE
                                                                      : Language::ENGLISH;
}

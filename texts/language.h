#pragma once

#include "texts/texts.h"

// Which language the program speaks to the person running it.

constexpr const char* LANGUAGE_SETTING = "CAPTURE_LANG";

// The locale's settings as the environment has them; null for one not set.
struct LocaleSettings {
    const char* capture_lang;  // CAPTURE_LANG: "ja" or "en" overrides the rest
    const char* language;      // LANGUAGE: a list of languages, "ja:en"
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
};

// True when `capture_lang` (CAPTURE_LANG) chooses a language: "ja" or "en"; anything else is
// not looked at.
bool chosen_language(const char* capture_lang, Language& language);

// Linux: CAPTURE_LANG if it chooses; else the settings read as gettext reads them, without asking
// whether the locale is generated. The locale is the first set of LC_ALL, LC_MESSAGES and LANG; "C"
// or "POSIX" (or none) is English whatever LANGUAGE says; otherwise LANGUAGE, where set, decides by
// the first of its entries that is Japanese or English, and the locale where none is. Japanese when
// that starts with "ja".
Language language_from_locale(const LocaleSettings& settings);

// CAPTURE_LANG, when it is "ja" or "en"; else Linux: the locale's settings, Windows: the user's
// UI language.
Language user_language();

/*
 * Picks the language's table; any value but JAPANESE gets English.
 */
#include "texts/texts.h"

const Texts& texts_for(Language language) {
    return language == Language::JAPANESE ? JAPANESE_TEXTS : ENGLISH_TEXTS;
}

/*
 * Creates a fresh file next to a picture, named after it with a suffix of unpredictable hex
 * digits. Each attempt draws new bits, has make_name spell them out and asks create_new_file for a
 * name that must not exist yet.
 */
#include "picture/temporary_file.h"

#include <cstdint>
#include <cstring>

#include "picture/new_file.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr int NAME_HEX_DIGITS = 12;
constexpr const char* NAME_END = ".tmp";
static_assert(1 + NAME_HEX_DIGITS + sizeof ".tmp" - 1 == TEMPORARY_SUFFIX_CHARS,
              "the suffix is a dot, the digits and .tmp");

void make_name(const char* picture, std::size_t picture_chars, char (&name)[TEMPORARY_NAME_BYTES],
               std::uint64_t bits) {
    std::memcpy(name, picture, picture_chars);
    char* at = name + picture_chars;
    *at++ = '.';
    // Highest digit first: i = 11 takes bits 44 to 47 and i = 0 bits 0 to 3, so the top 16 of the
    // 64 go unused.
    for (int i = NAME_HEX_DIGITS - 1; i >= 0; --i) *at++ = HEX_DIGITS[(bits >> (4 * i)) & 0xF];
    for (const char* c = NAME_END; *c != '\0'; ++c) *at++ = *c;
    *at = '\0';
}

}  // namespace

std::FILE* create_temporary_file(const char* picture, char (&name)[TEMPORARY_NAME_BYTES]) {
    name[0] = '\0';
    const std::size_t picture_chars = std::strlen(picture);
    if (picture_chars > static_cast<std::size_t>(MOST_PICTURE_NAME_CHARS)) {
        return nullptr;
    }
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        make_name(picture, picture_chars, name, unpredictable_bits());
        bool exists = false;
        if (std::FILE* file = create_new_file(name, exists)) {
            return file;
        }
        // Only a taken name is worth another try; any other failure ends the loop at once.
        if (!exists) {
            break;
        }
    }
    name[0] = '\0';
    return nullptr;
}

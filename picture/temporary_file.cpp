#include "picture/temporary_file.h"

#include <string>

#include "picture/bitmap.h"
#include "picture/new_file.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr int NAME_HEX_DIGITS = 12;

void make_name(char (&name)[TEMPORARY_NAME_BYTES], std::uint64_t bits) {
    char* at = name;
    for (const char* c = OUTPUT_FILE_NAME; *c != '\0'; ++c) *at++ = *c;
    *at++ = '.';
    for (int i = NAME_HEX_DIGITS - 1; i >= 0; --i) *at++ = HEX_DIGITS[(bits >> (4 * i)) & 0xF];
    for (const char* c = ".tmp"; *c != '\0'; ++c) *at++ = *c;
    *at = '\0';
}

}  // namespace

// The picture's name, a dot, the digits, ".tmp" and the terminating zero.
constexpr std::size_t NAME_BYTES =
    std::char_traits<char>::length(OUTPUT_FILE_NAME) + 1 + NAME_HEX_DIGITS + sizeof ".tmp";
static_assert(NAME_BYTES == TEMPORARY_NAME_BYTES, "the temporary name fits its buffer");

std::FILE* create_temporary_file(char (&name)[TEMPORARY_NAME_BYTES]) {
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        make_name(name, unpredictable_bits());
        bool exists = false;
        if (std::FILE* file = create_new_file(name, exists)) {
            return file;
        }
        if (!exists) {
            break;
        }
    }
    name[0] = '\0';
    return nullptr;
}

/*
 * Decides from a path's text alone whether Windows reads it as a device, and from a reparse tag's
 * bits alone whether it is a link.
 */
#include "picture/windows_names.h"

#include "picture/ascii_case.h"

namespace {

// Microsoft's IsReparseTagNameSurrogate: bit 29 of the tag.
constexpr std::uint32_t NAME_SURROGATE_BIT = 0x20000000;

}  // namespace

bool names_windows_device(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        // A colon counts as a drive's only in second place: "C:nul" leaves "nul", while in "NUL:"
        // it ends the name below.
        if (*c == '/' || *c == '\\' || (*c == ':' && c == path + 1)) name = c + 1;
    }
    // "x\nul .bmp" leaves "nul .bmp": the scan stops at the dot with length 4, and dropping the
    // space makes it 3.
    int length = 0;
    // "COM1:" names the port as "COM1" does.
    while (name[length] != '\0' && name[length] != '.' && name[length] != ':') ++length;
    while (length > 0 && name[length - 1] == ' ') --length;
    static const char* const WORDS[] = {"nul", "con", "prn", "aux"};
    if (length == 3) {
        for (const char* word : WORDS) {
            if (ascii_lower(name[0]) == word[0] && ascii_lower(name[1]) == word[1] &&
                ascii_lower(name[2]) == word[2])
                return true;
        }
        return false;
    }
    if (length != 4 || name[3] < '1' || name[3] > '9') return false;
    const char a = ascii_lower(name[0]), b = ascii_lower(name[1]), c = ascii_lower(name[2]);
    return (a == 'c' && b == 'o' && c == 'm') || (a == 'l' && b == 'p' && c == 't');
}

bool reparse_tag_is_link(std::uint32_t tag) { return (tag & NAME_SURROGATE_BIT) != 0; }

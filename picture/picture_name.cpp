/*
 * Checks and expands picture names in which a run of # stands for a number and % with a letter for
 * a part of a time. check_picture_name reports unknown fields and fields in the directory part;
 * expand_picture_name builds the actual name piece by piece through append, which enforces the
 * length limit. picture_name_varies tells whether the number or the time has a place in the name
 * at all.
 */
#include "picture/picture_name.h"

#include <cstring>

namespace {

bool is_time_field(char c) {
    return c == 'Y' || c == 'm' || c == 'd' || c == 'H' || c == 'M' || c == 'S' || c == 'j';
}

bool is_field(char c) { return is_time_field(c) || c == '%'; }

// Where the file name part begins: after the last separator.
int file_part(const char* name, bool backslash_separates) {
    int start = 0;
    for (int i = 0; name[i] != '\0'; ++i) {
        if (name[i] == '/' || (backslash_separates && name[i] == '\\')) start = i + 1;
    }
    return start;
}

// Appends to `out` at `length`, as far as MOST_PICTURE_NAME_CHARS allows; false past it.
bool append(char (&out)[TEMPORARY_NAME_BYTES], int& length, const char* text, int count) {
    // length never exceeds the limit, so the subtraction cannot go negative; a piece that does not
    // fit is left out whole.
    if (count > MOST_PICTURE_NAME_CHARS - length) return false;
    std::memcpy(out + length, text, static_cast<std::size_t>(count));
    length += count;
    return true;
}

// `value` in decimal, zero-padded to `width` digits.
bool append_number(char (&out)[TEMPORARY_NAME_BYTES], int& length, long value, int width) {
    // Digits come out lowest first and are appended in reverse. With width 3, 7 becomes "007" and
    // 1234 stays "1234"; a negative value is written as 0.
    char digits[24];
    int count = 0;
    unsigned long rest = value < 0 ? 0 : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    for (; width > count; --width) {
        if (!append(out, length, "0", 1)) return false;
    }
    for (int i = count - 1; i >= 0; --i) {
        if (!append(out, length, digits + i, 1)) return false;
    }
    return true;
}

bool append_field(char (&out)[TEMPORARY_NAME_BYTES], int& length, char field, const std::tm& time) {
    switch (field) {
        case 'Y':
            return append_number(out, length, time.tm_year + 1900L, 4);
        case 'm':
            return append_number(out, length, time.tm_mon + 1, 2);
        case 'd':
            return append_number(out, length, time.tm_mday, 2);
        case 'H':
            return append_number(out, length, time.tm_hour, 2);
        case 'M':
            return append_number(out, length, time.tm_min, 2);
        case 'S':
            return append_number(out, length, time.tm_sec, 2);
        case 'j':
            return append_number(out, length, time.tm_yday + 1, 3);
        default:
            return append(out, length, "%", 1);
    }
}

}  // namespace

PictureNameCheck check_picture_name(const char* name, bool backslash_separates) {
    const int start = file_part(name, backslash_separates);
    bool pattern = false;
    for (int i = 0; name[i] != '\0'; ++i) {
        if (name[i] != '#' && name[i] != '%') continue;
        if (i < start) return {PictureNameKind::IN_DIRECTORY, i};
        if (name[i] == '%') {
            // A % at the very end meets the terminator, which is no field, so the skip below never
            // passes the end of the name.
            if (!is_field(name[i + 1])) return {PictureNameKind::UNKNOWN_FIELD, i};
            ++i;
        }
        // %% also makes a pattern, since expansion must turn it into a single %, though
        // picture_name_varies does not count it.
        pattern = true;
    }
    return {pattern ? PictureNameKind::PATTERN : PictureNameKind::PLAIN, 0};
}

bool picture_name_varies(const char* name) {
    for (int i = 0; name[i] != '\0'; ++i) {
        if (name[i] == '#') return true;
        if (name[i] == '%' && name[i + 1] != '\0') {
            if (is_time_field(name[i + 1])) return true;
            // Both characters are passed, so that in "%%Y" the Y is not taken for a field.
            ++i;
        }
    }
    return false;
}

bool expand_picture_name(const char* pattern, long number, const std::tm& time,
                         char (&expanded)[TEMPORARY_NAME_BYTES]) {
    int length = 0;
    bool fits = true;
    for (int i = 0; fits && pattern[i] != '\0';) {
        if (pattern[i] == '#') {
            int run = 0;
            while (pattern[i + run] == '#') ++run;
            // The run's length is the least width: "a##" with 5 becomes "a05", and with 123
            // "a123".
            fits = append_number(expanded, length, number, run);
            i += run;
        } else if (pattern[i] == '%') {
            fits = is_field(pattern[i + 1]) && append_field(expanded, length, pattern[i + 1], time);
            i += 2;
        } else {
            fits = append(expanded, length, pattern + i, 1);
            ++i;
        }
    }
    // A name that did not fit, or has an unknown field, comes back empty rather than cut short.
    expanded[fits ? length : 0] = '\0';
    return fits;
}

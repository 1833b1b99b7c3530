/*
 * Expands picture name patterns of '#' runs and '%' fields into file names, and reads the number
 * back out of names already given. Expansion and matching both format numbers with append_number,
 * so that padding and widening agree in the two directions. The scans start after the last
 * separator, leaving the directory part as plain text. Results go into the caller's fixed buffer
 * piece by piece through append, which holds the length limit, and a result that does not fit is
 * left empty rather than cut short. No state is kept between calls.
 */
#include "picture/picture_name.h"

#include <cstring>

#include "picture/ascii_case.h"

namespace {

// A field added here needs its case in append_field, without which it would expand to a lone '%',
// and its width in field_digits, or number_in_name would misjudge where the digits begin.
bool is_time_field(char c) {
    return c == 'Y' || c == 'm' || c == 'd' || c == 'H' || c == 'M' || c == 'S' || c == 'j';
}

bool is_field(char c) { return is_time_field(c) || c == '%'; }

int file_part(const char* name, bool backslash_separates) {
    return file_name_start(name, backslash_separates);
}

// Appends to `out` at `length`, as far as MOST_PICTURE_NAME_CHARS allows; false past it.
bool append(char (&out)[TEMPORARY_NAME_BYTES], int& length, const char* text, int count) {
    // Nothing is copied when the text does not fit, and no terminator is written when it does: the
    // public functions add it once the whole name is there.
    if (count > MOST_PICTURE_NAME_CHARS - length) return false;
    std::memcpy(out + length, text, static_cast<std::size_t>(count));
    length += count;
    return true;
}

// `value` in decimal, zero-padded to `width` digits.
bool append_number(char (&out)[TEMPORARY_NAME_BYTES], int& length, long value, int width) {
    char digits[24];
    int count = 0;
    unsigned long rest = value < 0 ? 0 : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    // The digits were collected lowest first, so the zeros go out before them and they are then
    // written backwards: 7 at width 4 gives "0007", while 12345 at width 4 gets no zeros and keeps
    // its five digits.
    for (; width > count; --width) {
        if (!append(out, length, "0", 1)) return false;
    }
    for (int i = count - 1; i >= 0; --i) {
        if (!append(out, length, digits + i, 1)) return false;
    }
    return true;
}

// The tm members count from different origins: years from 1900, months and days of the year from
// 0, hence the additions. The default case serves "%%", as the caller lets only known fields
// through.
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

// How many digits a time field takes: the width expansion pads it to.
int field_digits(char field) { return field == 'Y' ? 4 : field == 'j' ? 3 : 2; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char folded(char c, bool case_folds) { return case_folds ? ascii_lower(c) : c; }

// The rest of a pattern against the rest of a name, the number of its '#' runs known: no choice
// is left, so no search.
bool rest_matches(const char* pattern, const char* entry, long number, bool case_folds) {
    while (*pattern != '\0') {
        if (*pattern == '#') {
            int run = 0;
            while (pattern[run] == '#') ++run;
            char digits[TEMPORARY_NAME_BYTES];
            int length = 0;
            if (!append_number(digits, length, number, run)) return false;
            // The comparison stops at the entry's terminator, so a shorter entry is a mismatch,
            // and the entry is moved on only over characters that were found there.
            if (std::strncmp(entry, digits, static_cast<std::size_t>(length)) != 0) return false;
            pattern += run;
            entry += length;
        } else if (*pattern == '%' && is_time_field(pattern[1])) {
            for (int k = 0; k < field_digits(pattern[1]); ++k) {
                // The terminator is no digit, so an entry that ends early fails here before
                // anything past it is read.
                if (!is_digit(*entry++)) return false;
            }
            pattern += 2;
        } else {
            // "%%" stands for one '%' in the entry. A '%' that ends the pattern makes c the
            // terminator, which no remaining character equals, so the match fails before the
            // pattern is read past its end.
            const char c = *pattern == '%' ? pattern[1] : *pattern;
            pattern += *pattern == '%' ? 2 : 1;
            if (*entry == '\0' || folded(*entry, case_folds) != folded(c, case_folds)) return false;
            ++entry;
        }
    }
    // Characters left over in the entry mean another name: "a.bmp" does not match "a.bmp.bak".
    return *entry == '\0';
}

}  // namespace

int file_name_start(const char* name, bool backslash_separates) {
    int start = 0;
    for (int i = 0; name[i] != '\0'; ++i) {
        if (name[i] == '/' || (backslash_separates && name[i] == '\\')) start = i + 1;
    }
    return start;
}

const char* default_picture_name(bool series, PictureFormat format) {
    if (format == PictureFormat::PNG) return series ? "output-####.png" : "output.png";
    return series ? SERIES_FILE_NAME : "output.bmp";
}

bool picture_name_numbered(const char* name, bool backslash_separates) {
    for (int i = file_part(name, backslash_separates); name[i] != '\0'; ++i) {
        if (name[i] == '#') return true;
        // The character after a '%' belongs to it, so the '#' in "%#" starts no run. The test for
        // the terminator keeps the loop from stepping over it.
        if (name[i] == '%' && name[i + 1] != '\0') ++i;
    }
    return false;
}

long number_in_name(const char* pattern, const char* entry, bool backslash_separates,
                    bool case_folds) {
    // The entry is a bare name from the directory, so the pattern's directory part is left out of
    // the match.
    const char* p = pattern + file_part(pattern, backslash_separates);
    // Up to the first '#' the name is as fixed as after it: matched without the number.
    const char* first = p;
    while (*first != '\0' && *first != '#') first += *first == '%' && first[1] != '\0' ? 2 : 1;
    if (*first == '\0') return rest_matches(p, entry, 0, case_folds) ? 0 : -1;
    // What comes before the first run gives as many characters of the name as it has, fields
    // counted at their widths.
    int before = 0;
    for (const char* c = p; c < first;) {
        before += *c == '%' && is_time_field(c[1]) ? field_digits(c[1]) : 1;
        c += *c == '%' ? 2 : 1;
    }
    // Keeps entry + before within the string for the digit scan below.
    if (static_cast<int>(std::strlen(entry)) < before) return -1;
    int run = 0;
    while (first[run] == '#') ++run;
    const char* digits = entry + before;
    int available = 0;
    while (is_digit(digits[available])) ++available;
    // The longest reading first; a widened number has no leading zero.
    for (int length = available; length >= run; --length) {
        if (length > run && digits[0] == '0') continue;
        long number = 0;
        for (int k = 0; k < length && number <= MOST_NAME_NUMBER; ++k) {
            number = number * 10 + (digits[k] - '0');
        }
        if (number > MOST_NAME_NUMBER) continue;
        // The digits may run on into a field after the run, so only the full match decides. For
        // "#%H.bmp" and "1207.bmp", 1207 and 120 leave too few digits for the hour; 12 leaves "07"
        // and is returned.
        if (rest_matches(p, entry, number, case_folds)) return number;
    }
    return -1;
}

// The name must not lie in the buffer being written, as its pieces are copied from it while that
// buffer fills. With no extension, dot stays at the end and the last piece is empty: ".bmp" with 2
// gives ".bmp-2".
bool suffixed_picture_name(const char* name, long suffix, char (&suffixed)[TEMPORARY_NAME_BYTES],
                           bool backslash_separates) {
    const int start = file_part(name, backslash_separates);
    const int length = static_cast<int>(std::strlen(name));
    int dot = length;
    for (int i = length - 1; i > start; --i) {
        if (name[i] == '.') {
            dot = i;
            break;
        }
    }
    int at = 0;
    const bool fits = append(suffixed, at, name, dot) && append(suffixed, at, "-", 1) &&
                      append_number(suffixed, at, suffix, 1) &&
                      append(suffixed, at, name + dot, length - dot);
    suffixed[fits ? at : 0] = '\0';
    return fits;
}

PictureNameCheck check_picture_name(const char* name, bool backslash_separates) {
    const int start = file_part(name, backslash_separates);
    bool pattern = false;
    for (int i = start; name[i] != '\0'; ++i) {
        if (name[i] != '#' && name[i] != '%') continue;
        if (name[i] == '%') {
            // The index returned counts from the start of the whole name, directory included:
            // "out/a%q.bmp" gives 5.
            if (!is_field(name[i + 1])) return {PictureNameKind::UNKNOWN_FIELD, i};
            ++i;
        }
        // "%%" alone also makes a pattern, since it must still be expanded to a single '%'.
        pattern = true;
    }
    return {pattern ? PictureNameKind::PATTERN : PictureNameKind::PLAIN, 0};
}

bool picture_name_varies(const char* name, bool backslash_separates) {
    for (int i = file_part(name, backslash_separates); name[i] != '\0'; ++i) {
        if (name[i] == '#') return true;
        if (name[i] == '%' && name[i + 1] != '\0') {
            if (is_time_field(name[i + 1])) return true;
            // Passes the second '%' of "%%", so that "%%d" is not taken for a day field.
            ++i;
        }
    }
    return false;
}

bool expand_picture_name(const char* pattern, long number, const std::tm& time,
                         char (&expanded)[TEMPORARY_NAME_BYTES], bool backslash_separates) {
    int length = 0;
    const int start = file_part(pattern, backslash_separates);
    bool fits = append(expanded, length, pattern, start);
    for (int i = start; fits && pattern[i] != '\0';) {
        if (pattern[i] == '#') {
            int run = 0;
            while (pattern[i + run] == '#') ++run;
            fits = append_number(expanded, length, number, run);
            i += run;
        } else if (pattern[i] == '%') {
            fits = is_field(pattern[i + 1]) && append_field(expanded, length, pattern[i + 1], time);
            // After a '%' that ends the pattern this stands past the terminator, but fits is then
            // false and the loop tests it first.
            i += 2;
        } else {
            fits = append(expanded, length, pattern + i, 1);
            ++i;
        }
    }
    expanded[fits ? length : 0] = '\0';
    return fits;
}

/*
 * Keeps a running tally of a run's saves, holding only the first and the latest name, and builds
 * one closing line from it.
 */
#include "run/saved_line.h"

#include <cstdio>
#include <cstring>

#include "run/failure_lines.h"
#include "terminal/terminal.h"

void note_saved(SavedPictures& saved, const char* name) {
    if (saved.count == 0) {
        std::snprintf(saved.first, sizeof saved.first, "%s", name);
        saved.one_name = true;
    }
    // Once false it stays false: a.bmp, b.bmp, a.bmp ends with first and last equal but one_name
    // false, so the line still names both ends.
    saved.one_name = saved.one_name && std::strcmp(saved.first, name) == 0;
    std::snprintf(saved.last, sizeof saved.last, "%s", name);
    ++saved.count;
}

void print_saved(const SavedPictures& saved, const Texts& texts) {
    if (saved.count == 0 || !error_is_terminal()) return;
    char number[24];
    std::snprintf(number, sizeof number, "%ld", saved.count);
    Message line{};
    append(line, LINE_START);
    append(line, number);
    append(line, saved.count == 1 ? texts.saved_one : texts.saved_many);
    append_name(line, saved.first);
    if (saved.one_name) {
        append(line, texts.line_end);
    } else {
        append(line, texts.saved_through);
        append_name(line, saved.last);
        append(line, texts.saved_end);
    }
    print_line(line);
}

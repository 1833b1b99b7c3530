#pragma once

// The lines on standard error that say why a run failed, in the user's language: which file or
// port, the reason, and a hint where one is known. Each goes after the fixed result line on
// standard output, which stays as it is.

#include "link/port.h"
#include "picture/bitmap.h"
#include "texts/message.h"
#include "texts/texts.h"

// The start of every line on standard error.
constexpr const char* LINE_START = "capture: ";

// A port's or file's name, or the system's text, in a line: cut short past MOST_NAME_BYTES and
// with its control characters shown safely.
constexpr int MOST_NAME_BYTES = 200;
void append_name(Message& line, const char* text);

// The line onto standard error, after whatever standard output has waiting, so that where both
// go to one place the result line comes first, whole.
void print_line(Message& line);

// The words for `system_error` (errno on Linux, GetLastError() on Windows): the table's where it
// has them, else the system's own.
const char* reason_words(int system_error, const Texts& texts);

// `picture` is as the user named it, or null for standard output (-o -).
void print_picture_failure(const char* picture, const PictureFailure& failure, const Texts& texts);
void print_open_failure(const char* port, const PortOpenFailure& failure, const Texts& texts);
void print_port_lost(const char* port, const PortLostReason& reason, const Texts& texts);
void print_not_given_back(const char* port, const Texts& texts);

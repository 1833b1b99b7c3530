/*
 * Builds each failure line in a Message of its own and sends it to standard error in one piece.
 * The print functions share one shape: LINE_START, a text before the name, the name, a text after
 * it, then a reason chosen from the failure record, with a hint where one fits. System error
 * numbers become words through reason_words, and print_line ends every path. Nothing is kept
 * between calls.
 */
#include "run/failure_lines.h"

#include <cstdio>
#include <cstring>

#include "picture/png.h"
#include "terminal/terminal.h"

namespace {

// The system's own text may stand in for the table's, so the reason goes through append_name like
// a name does, cut and with control characters made harmless.
void append_reason(Message& line, int system_error, const Texts& texts) {
    append_name(line, reason_words(system_error, texts));
}

// Null for NOTHING and FILE: what stands at the name is then not the reason, and
// print_picture_failure goes on to the zlib or system error.
const char* standing_words(Standing standing, const Texts& texts) {
    switch (standing) {
        case Standing::DIRECTORY:
            return texts.stands_directory;
        case Standing::CHARACTER_DEVICE:
            return texts.stands_character_device;
        case Standing::BLOCK_DEVICE:
            return texts.stands_block_device;
        case Standing::FIFO:
            return texts.stands_fifo;
        case Standing::SOCKET:
            return texts.stands_socket;
        case Standing::LINK:
            return texts.stands_link;
        case Standing::OTHER:
            return texts.stands_other;
        case Standing::DEVICE_NAME:
            return texts.stands_device_name;
        case Standing::NOTHING:
        case Standing::FILE:
            break;
    }
    return nullptr;
}

}  // namespace

void append_name(Message& line, const char* text) {
    append_shown(line, text, static_cast<int>(std::strlen(text)), MOST_NAME_BYTES);
}

void print_line(Message& line) {
    std::fflush(stdout);
    print_to_error(line.text);
}

// The Reason's number is the index into texts.reasons, so the table must keep the enum's order.
// UNKNOWN is answered before the lookup and never used as an index.
const char* reason_words(int system_error, const Texts& texts) {
    const Reason reason = reason_of(system_error);
    if (reason == Reason::UNKNOWN) return system_error_text(system_error);
    return texts.reasons[static_cast<int>(reason)];
}

void print_picture_failure(const char* picture, const PictureFailure& failure, const Texts& texts) {
    Message line{};
    append(line, LINE_START);
    append(line, texts.write_failed_before);
    if (picture != nullptr) {
        append_name(line, picture);
    } else {
        append(line, texts.standard_output);
    }
    append(line, texts.write_failed_after);
    // Tested before standing_words, which has words for DEVICE_NAME too: that branch would add
    // only_files_replaced, which is left out for a device name.
    if (failure.standing == Standing::DEVICE_NAME) {
        append(line, texts.stands_device_name);
    } else if (const char* standing = standing_words(failure.standing, texts)) {
        append(line, standing);
        append(line, texts.only_files_replaced);
        // The hint is about the named link, so it is left out for standard output, where picture
        // is null. On Windows its two halves join directly, without the name between them.
        if (failure.standing == Standing::LINK && picture != nullptr) {
            append(line, texts.hint_link_before);
#ifndef _WIN32
            append_name(line, picture);
#endif
            append(line, texts.hint_link_after);
        }
    } else if (failure.zlib_error != 0) {
        // A nonzero zlib_error takes precedence over system_error, which is then not shown.
        append(line, texts.reason_zlib);
        append_name(line, zlib_failure_words(failure.zlib_error));
    } else {
        append_reason(line, failure.system_error, texts);
    }
    append(line, texts.line_end);
    print_line(line);
}

void print_open_failure(const char* port, const PortOpenFailure& failure, const Texts& texts) {
    Message line{};
    append(line, LINE_START);
    append(line, texts.open_failed_before);
    append_name(line, port);
    append(line, texts.open_failed_after);
    switch (failure.fault) {
        case PortOpenFault::HELD:
            append(line, texts.reason_held);
            break;
        case PortOpenFault::NOT_A_PORT:
            append(line, texts.reason_not_a_port);
            break;
        case PortOpenFault::NAME_REFUSED:
            // Windows names the COM ports it takes; Linux refuses only a name too long for a path.
            if (failure.system_error == 0) {
                append(line, texts.reason_name_refused);
                break;
            }
            append_reason(line, failure.system_error, texts);
            break;
        case PortOpenFault::NONE:
        case PortOpenFault::NO_SUCH_PORT:
        case PortOpenFault::NO_PERMISSION:
        case PortOpenFault::OTHER:
            append_reason(line, failure.system_error, texts);
            break;
    }
    // The hints follow the reason written by the switch, so a refused permission reads as the
    // system's reason first and then what to do about it.
    if (failure.fault == PortOpenFault::NO_PERMISSION) append(line, texts.hint_permission);
    if (failure.fault == PortOpenFault::NO_SUCH_PORT) append(line, texts.hint_no_such_port);
    append(line, texts.line_end);
    print_line(line);
}

void print_port_lost(const char* port, const PortLostReason& reason, const Texts& texts) {
    Message line{};
    append(line, LINE_START);
    append(line, texts.port_lost_before);
    append_name(line, port);
    append(line, texts.port_lost_after);
    // Decided before system_error is looked at: for a stale report, any number left there is not
    // shown. Otherwise 0 means the system gave no error, and the line says that the port stopped.
    if (reason.loss == PortLoss::STALE_REPORT) {
        append(line, texts.reason_stale_report);
        append(line, texts.hint_stale_report);
    } else if (reason.system_error == 0) {
        append(line, texts.reason_port_stopped);
        append(line, texts.hint_reconnect);
    } else {
        append_reason(line, reason.system_error, texts);
        // What to do, whatever the system said.
        append(line, reason_of(reason.system_error) == Reason::NO_DEVICE ? texts.hint_port_gone
                                                                         : texts.hint_reconnect);
    }
    append(line, texts.line_end);
    print_line(line);
}

// Unlike the other print functions, this one appends no line_end: the line ends as
// not_given_back_after ends.
void print_not_given_back(const char* port, const Texts& texts) {
    Message line{};
    append(line, LINE_START);
    append(line, texts.not_given_back_before);
    append_name(line, port);
    append(line, texts.not_given_back_after);
    print_line(line);
}

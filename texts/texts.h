#pragma once

#include "texts/reasons.h"

// Everything the program says to a person, one table per language: the help, the refusals, the
// status line and the lines on standard error. The three result lines on standard output are not
// here: they never change (texts/messages.h). Stored as the console shows them: UTF-8 on Linux;
// on Windows the Japanese table is compiled as Shift_JIS (code page 932).

enum class Language { ENGLISH, JAPANESE };

struct Texts {
    const char* help;
    // A refused command line: "capture: ", what was wrong with the argument named, the way to
    // the help. *_before comes before the argument, *_after after the option's name.
    const char* unknown_option_before;
    const char* missing_value_after;
    const char* repeated_option_after;
    const char* stray_argument_before;
    const char* name_too_long;
    const char* bad_seconds_before;
    const char* refusal_end;
    // The status line: waiting, the port, ", " the way, ", " and the time waited; receiving and
    // the progress, then the time taken and the time left. waiting_end ends the wait for a
    // series' next picture.
    const char* waiting;
    const char* waiting_end;
    const char* receiving;
    const char* elapsed;
    const char* remaining;
    // The ways, as the status line and the port list name them, after the chip or driver.
    const char* way_serial;
    const char* way_bitbang;
    const char* way_live;
    const char* way_driver_reports;
    // Why a port could not be opened: "capture: ", the first part, the port, the second part,
    // the reason; then the hint, if any, and the end of the line.
    const char* open_failed_before;
    const char* open_failed_after;
    const char* reason_held;
    const char* reason_not_a_port;
    const char* reason_name_refused;
    const char* hint_permission;
    const char* hint_no_such_port;
    const char* line_end;
    // --timeout gave up: "capture: ", before, the port, between, the seconds, after.
    const char* timed_out_before;
    const char* timed_out_between;
    const char* timed_out_after;
    // As a capture starts, or when its way changes: why a faster way could not be had, and the
    // fix. After "capture: " and the port.
    const char* fall_back_no_usb_access;
    const char* fall_back_turned_off;
    const char* fall_back_refused;
    // As a capture through a driver's copy starts, or falls back to one: after "capture: ", the
    // port and the way.
    const char* driver_reports_warning;
    // After the warning, through Windows' CDC-ACM class driver (usbser).
    const char* driver_reports_class_driver;
    const char* driver_reports_no_live_path;
    const char* driver_reports_live_path;
    const char* driver_reports_turned_off;
    const char* driver_reports_refused;
    // The port list: what a picture costs each way, and the line when there are no ports.
    const char* cost_serial_uart;
    const char* cost_serial_usb;
    const char* cost_bitbang;
    const char* cost_live;
    const char* cost_driver_reports;
    const char* list_faster_with_access;
    const char* list_turned_off;
    const char* no_ports;
    // --preview refused: after "capture: "; for a terminal too small, before the size needed,
    // between it and the size there is, after that.
    const char* preview_not_a_terminal;
    const char* preview_no_virtual_terminal;
    const char* preview_too_small_before;
    const char* preview_too_small_between;
    const char* preview_too_small_after;
    // Refused: "capture: ", this, refusal_end.
    const char* preview_piped;
    // The line under the preview's picture: waiting or receiving (before, the picture's number,
    // between, the percentage), then the way; the pace (pictures a second, or the time one
    // takes: a clock), the pictures saved (before, the count, after) and the keys.
    const char* preview_waiting;
    const char* preview_receiving_before;
    const char* preview_receiving_between;
    const char* preview_rate_before;
    const char* preview_rate_after;
    const char* preview_period_before;
    const char* preview_period_after;
    const char* preview_saves_before;
    const char* preview_saves_after;
    const char* preview_keys;
    // A saved picture whose directory could not be synced: "capture: ", before, the picture,
    // after.
    const char* directory_unsynced_before;
    const char* directory_unsynced_after;
    // The reasons' own words, by Reason; UNKNOWN's is not used: the system's text is.
    const char* reasons[REASON_COUNT];
    // A picture that cannot be written: "capture: ", before, the file, after, the reason, the
    // hint if any, line_end. For -o -, the file is standard_output.
    const char* write_failed_before;
    const char* write_failed_after;
    const char* standard_output;
    // What stands at the picture's name where it is no regular file, as that reason, then
    // only_files_replaced; for a link, the way to write through it around the name.
    const char* stands_directory;
    const char* stands_character_device;
    const char* stands_block_device;
    const char* stands_fifo;
    const char* stands_socket;
    const char* stands_link;
    const char* stands_other;
    const char* only_files_replaced;
    const char* hint_link_before;
    const char* hint_link_after;
    // A port lost after the open: "capture: ", before, the port, after, the reason, the hint.
    const char* port_lost_before;
    const char* port_lost_after;
    const char* reason_stale_report;
    const char* reason_port_stopped;
    const char* hint_stale_report;
    const char* hint_port_gone;
    // An adapter taken from its driver and not given back: "capture: ", before, the port, after.
    const char* not_given_back_before;
    const char* not_given_back_after;
    // Refused: "capture: ", this, refusal_end.
    const char* output_is_terminal;
    const char* output_was_closed;
    // Refused: "capture: ", before, the prefix given, refusal_end.
    const char* ambiguous_option_before;
    // --version, after the line "capture <version>": the licence, then the ways this build
    // has: Linux: bitbang_with, libftdi's version, live_with, libusb's, ways_end, or no_fast_paths;
    // Windows: d2xx.
    const char* version_licence;
    const char* version_bitbang_with;
    const char* version_live_with;
    const char* version_ways_end;
    const char* version_no_fast_paths;
    const char* version_d2xx;
    // A series' refusals: "capture: ", before, the argument (the value, the name, or the field
    // refused), refusal_end.
    const char* bad_frames_before;
    const char* bad_every_before;
    const char* bad_format_before;
    const char* format_not_name_before;
    const char* name_field_before;
    // The status line in a series, before its line: series_before, the picture's number, then
    // series_between, the count and series_of_end; or series_alone_end when there is no count.
    const char* series_before;
    const char* series_between;
    const char* series_of_end;
    const char* series_alone_end;
    // Waiting for the next picture's time: the number as above, next_begins, the time left,
    // waiting_end.
    const char* next_begins;
    // --timeout gave up on a later picture of a series: in place of timed_out_after.
    const char* timed_out_after_saved;
    // Refused: "capture: ", before, the argument that came with -l, -h or -V, refusal_end.
    const char* not_alone_before;
    // The waiting line once the device has been silent a while (STATUS_HINT_MS): before, the time
    // waited, between, the port, after (what to look at).
    const char* waiting_hint_before;
    const char* waiting_hint_between;
    const char* waiting_hint_after;
    // A port lost through something other than a late report: the last words of its line.
    const char* hint_reconnect;
    // A series or a preview that saved pictures, said as it ends when standard error is a
    // terminal: "capture: ", the count, saved_one and the name, line_end; or saved_many, the
    // first name, saved_through, the last and saved_end (one name, where all had it: line_end).
    const char* saved_one;
    const char* saved_many;
    const char* saved_through;
    const char* saved_end;
    // Refused: "capture: ", before, the picture's name, refusal_end: its ending is a format that
    // is not written.
    const char* format_not_written_before;
    // A picture that cannot be written, as its reason: Windows takes its name for a device; zlib
    // failed the PNG (then zlib's own words).
    const char* stands_device_name;
    const char* reason_zlib;
    // --serve: its refusals after "capture: " (bad_serve_before, the value, refusal_end); the
    // address that could not be had: "capture: ", serve_failed_before, the address, ": ", the
    // reason; the start line: "capture: ", serving_before, the address, then serving_loopback or
    // serving_open.
    const char* bad_serve_before;
    const char* serve_with_preview;
    const char* serve_failed_before;
    const char* serving_before;
    const char* serving_loopback;
    const char* serving_open;
};

extern const Texts ENGLISH_TEXTS;
extern const Texts JAPANESE_TEXTS;

// The table for `language`.
const Texts& texts_for(Language language);

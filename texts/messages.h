#pragma once

// The three result lines on standard output, which callers rely on: they never change, in any
// locale. Stored as the console shows them: Shift_JIS (code page 932) on Windows, UTF-8 on Linux.
// Everything else for a person is in the language tables (texts/texts.h).
#ifdef _WIN32
// "COMポートのオープンに失敗しました\n"
constexpr const char* OPEN_FAILED_MESSAGE =
    "COM\x83\x7c\x81\x5b\x83\x67\x82\xcc\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc9\x8e\xb8\x94\x73"
    "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";
// "<the picture's name>の書き込みに失敗しました\n", after the name
constexpr const char* WRITE_FAILED_END =
    "\x82\xcc\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc"
    "\x82\xb5\x82\xbd\n";
// "COMポートとの通信に失敗しました\n"
constexpr const char* PORT_LOST_MESSAGE =
    "COM\x83\x7c\x81\x5b\x83\x67\x82\xc6\x82\xcc\x92\xca\x90\x4d\x82\xc9\x8e\xb8\x94\x73"
    "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";
#else
constexpr const char* OPEN_FAILED_MESSAGE = u8"COMポートのオープンに失敗しました\n";
constexpr const char* WRITE_FAILED_END = u8"の書き込みに失敗しました\n";
constexpr const char* PORT_LOST_MESSAGE = u8"COMポートとの通信に失敗しました\n";
#endif

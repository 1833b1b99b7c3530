#pragma once

// The console messages, stored as the console shows them: Shift_JIS (code page 932) on
// Windows, UTF-8 on Linux.
#ifdef _WIN32
// "COMポートのオープンに失敗しました\n"
constexpr const char* OPEN_FAILED_MESSAGE =
    "COM\x83\x7c\x81\x5b\x83\x67\x82\xcc\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc9\x8e\xb8\x94\x73"
    "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";
// "output.bmpの書き込みに失敗しました\n"
constexpr const char* WRITE_FAILED_MESSAGE =
    "output.bmp\x82\xcc\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc"
    "\x82\xb5\x82\xbd\n";
// "COMポートとの通信に失敗しました\n"
constexpr const char* PORT_LOST_MESSAGE =
    "COM\x83\x7c\x81\x5b\x83\x67\x82\xc6\x82\xcc\x92\xca\x90\x4d\x82\xc9\x8e\xb8\x94\x73"
    "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";
// The status line's texts: "デバイスからの開始信号を待っています: " and the port's name, then
// " (Ctrl+Cで中止)"; "画像を受信しています: " and the progress.
constexpr const char* WAITING_STATUS =
    "\x83\x66\x83\x6f\x83\x43\x83\x58\x82\xa9\x82\xe7\x82\xcc\x8a\x4a\x8e\x6e\x90\x4d\x8d\x86\x82"
    "\xf0"
    "\x91\xd2\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7: ";
constexpr const char* WAITING_STATUS_END = " (Ctrl+C\x82\xc5\x92\x86\x8e\x7e)";
constexpr const char* RECEIVING_STATUS =
    "\x89\xe6\x91\x9c\x82\xf0\x8e\xf3\x90\x4d\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7: ";
#else
constexpr const char* WAITING_STATUS = u8"デバイスからの開始信号を待っています: ";
constexpr const char* WAITING_STATUS_END = u8" (Ctrl+Cで中止)";
constexpr const char* RECEIVING_STATUS = u8"画像を受信しています: ";
constexpr const char* OPEN_FAILED_MESSAGE = u8"COMポートのオープンに失敗しました\n";
constexpr const char* WRITE_FAILED_MESSAGE = u8"output.bmpの書き込みに失敗しました\n";
constexpr const char* PORT_LOST_MESSAGE = u8"COMポートとの通信に失敗しました\n";
#endif

#pragma once

// What the help says differently on each platform, in both languages' tables.
#ifdef _WIN32
#define PLATFORM_FIRST_PORT "COM1"
#define PLATFORM_HELP_NAMES "  -h, --help, /?          "
#define PLATFORM_FAILED_STATUS "-1"
#define PLATFORM_MANUAL "README.md"
#define PLATFORM_PICK(posix, windows) windows
#else
#define PLATFORM_FIRST_PORT "/dev/ttyS0"
#define PLATFORM_HELP_NAMES "  -h, --help              "
#define PLATFORM_FAILED_STATUS "255"
#define PLATFORM_MANUAL "man capture"
#define PLATFORM_PICK(posix, windows) posix
#endif

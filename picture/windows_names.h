#pragma once

#include <cstdint>

// What Windows makes of a file's name and of a reparse point, as pure functions, so that the
// Linux tests check them as well.

// Whether Windows takes the path's file name part for a device: NUL, CON, PRN, AUX, COM1 to
// COM9 or LPT1 to LPT9, in any case, alone, before an extension ("nul.bmp", "COM2.x.png") or
// before a colon ("NUL:"), spaces before the extension or the end ignored as Windows ignores them.
bool names_windows_device(const char* path);

// Whether a reparse point with this tag is a link (a symbolic link, a junction): a name
// surrogate, which stands for another file. Others (deduplicated or compressed files, cloud
// files) are the file itself.
bool reparse_tag_is_link(std::uint32_t tag);

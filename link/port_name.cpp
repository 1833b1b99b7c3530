/*
 * Turns the user's port setting into the path to open, with one function per platform, or into a
 * label to show. Null and empty settings both mean the first port; a name that cannot be used
 * gives false.
 */
#include "link/port_name.h"

#include <cstring>

namespace {

constexpr const char* DEVICE_PREFIX = "\\\\.\\";
constexpr int MOST_COM_DIGITS = 3;  // COM1 to COM256

bool copy_name(const char* from, const char* to_follow, char (&name)[PORT_NAME_BYTES]) {
    const std::size_t first = std::strlen(from);
    const std::size_t second = std::strlen(to_follow);
    // The equal case is refused too, since the terminating zero needs a byte: 4095 characters fit,
    // 4096 do not.
    if (first + second >= PORT_NAME_BYTES) {
        return false;
    }
    std::memcpy(name, from, first);
    std::memcpy(name + first, to_follow, second + 1);
    return true;
}

bool is_com_name(const char* setting) {
    // Setting bit 0x20 folds capitals to small letters; a string that ends early fails at its
    // zero, so nothing past it is read.
    if ((setting[0] | 0x20) != 'c' || (setting[1] | 0x20) != 'o' || (setting[2] | 0x20) != 'm') {
        return false;
    }
    int digits = 0;
    for (const char* c = setting + 3; *c != '\0'; ++c, ++digits) {
        if (*c < '0' || *c > '9' || digits == MOST_COM_DIGITS) {
            return false;
        }
    }
    return digits > 0;
}

}  // namespace

bool posix_port_name(const char* setting, char (&name)[PORT_NAME_BYTES]) {
    if (setting == nullptr || *setting == '\0') {
        return copy_name(FIRST_PORT_POSIX, "", name);
    }
    return copy_name(setting, "", name);
}

bool windows_port_name(const char* setting, char (&name)[PORT_NAME_BYTES]) {
    if (setting == nullptr || *setting == '\0') {
        return copy_name(FIRST_PORT_WINDOWS, "", name);
    }
    const std::size_t prefix = std::strlen(DEVICE_PREFIX);
    if (std::strncmp(setting, DEVICE_PREFIX, prefix) == 0) {
        // The bare prefix is refused, but what follows it need not be a COM name.
        return setting[prefix] != '\0' && copy_name(setting, "", name);
    }
    return is_com_name(setting) && copy_name(DEVICE_PREFIX, setting, name);
}

const char* port_label(const char* setting) {
    if (setting != nullptr && *setting != '\0') {
        // This is the caller's own string, not a copy.
        return setting;
    }
#ifdef _WIN32
    return FIRST_PORT_WINDOWS;
#else
    return FIRST_PORT_POSIX;
#endif
}

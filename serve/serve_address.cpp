#include "serve/serve_address.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* DEFAULT_HOST = "127.0.0.1";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 1 to 65535, digits only; 0 when not.
unsigned short port_number(const char* text) {
    long value = 0;
    if (*text == '\0') return 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (!is_digit(*c)) return 0;
        value = value * 10 + (*c - '0');
        if (value > 65535) return 0;
    }
    return static_cast<unsigned short>(value);
}

// Four decimal numbers of 0 to 255, no leading zeros (which some readers take for octal).
bool is_ipv4(const char* text, int chars, bool& loopback) {
    int parts = 0;
    int at = 0;
    int first = 0;
    while (parts < 4) {
        int value = 0;
        const int begin = at;
        while (at < chars && is_digit(text[at])) {
            value = value * 10 + (text[at] - '0');
            if (value > 255 || at - begin > 2) return false;
            ++at;
        }
        if (at == begin || (text[begin] == '0' && at - begin > 1)) return false;
        if (parts == 0) first = value;
        ++parts;
        if (parts < 4) {
            if (at >= chars || text[at] != '.') return false;
            ++at;
        }
    }
    loopback = first == 127;
    return at == chars;
}

// Groups of one to four hex digits between colons, eight of them or fewer with one "::".
bool is_ipv6(const char* text, int chars, bool& loopback) {
    int groups = 0;
    bool gap = false;
    int at = 0;
    bool ones_before_last = true;  // every group before the last is 0: "::1" is the loopback
    int last_value = -1;
    if (chars >= 2 && text[0] == ':' && text[1] == ':') {
        gap = true;
        at = 2;
    } else if (chars >= 1 && text[0] == ':') {
        return false;
    }
    while (at < chars) {
        const int begin = at;
        int value = 0;
        while (at < chars && is_hex(text[at]) && at - begin < 5) {
            const char c = text[at];
            value = value * 16 + (is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            ++at;
        }
        if (at == begin || at - begin > 4) return false;
        if (last_value > 0) ones_before_last = false;
        last_value = value;
        ++groups;
        if (at == chars) break;
        if (text[at] != ':') return false;
        ++at;
        if (at < chars && text[at] == ':') {
            if (gap) return false;
            gap = true;
            ++at;
        } else if (at == chars) {
            return false;  // one colon at the end
        }
    }
    if (gap ? groups > 7 : groups != 8) return false;
    loopback = ones_before_last && last_value == 1 && (gap || groups == 8);
    return true;
}

}  // namespace

bool parse_serve_address(const char* text, ServeAddress& address) {
    address = ServeAddress{};
    const char* port = text;
    const char* host = DEFAULT_HOST;
    int host_chars = static_cast<int>(std::strlen(DEFAULT_HOST));
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        if (close == nullptr || close[1] != ':') return false;
        host = text + 1;
        host_chars = static_cast<int>(close - host);
        port = close + 2;
        address.ipv6 = true;
    } else if (const char* colon = std::strrchr(text, ':')) {
        host = text;
        host_chars = static_cast<int>(colon - text);
        port = colon + 1;
        if (std::memchr(text, ':', static_cast<std::size_t>(host_chars)) != nullptr) return false;
    }
    if (host_chars <= 0 || host_chars >= SERVE_HOST_BYTES) return false;
    if (!address.ipv6 && host_chars == 9 && std::strncmp(host, "localhost", 9) == 0) {
        host = DEFAULT_HOST;
        host_chars = static_cast<int>(std::strlen(DEFAULT_HOST));
    }
    const bool valid = address.ipv6 ? is_ipv6(host, host_chars, address.loopback)
                                    : is_ipv4(host, host_chars, address.loopback);
    address.port = port_number(port);
    if (!valid || address.port == 0) return false;
    std::memcpy(address.host, host, static_cast<std::size_t>(host_chars));
    address.host[host_chars] = '\0';
    return true;
}

void serve_address_text(const ServeAddress& address, char (&text)[SERVE_HOST_BYTES + 8]) {
    std::snprintf(text, sizeof text, address.ipv6 ? "[%s]:%u" : "%s:%u", address.host,
                  static_cast<unsigned>(address.port));
}

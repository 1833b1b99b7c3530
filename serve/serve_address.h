#pragma once

// What --serve names: [HOST:]PORT, HOST an IPv4 address (127.0.0.1 when left out), "localhost",
// or an IPv6 address in brackets. Only numbers: no name is looked up, so that the address served
// is the one given. Read without allocating, so that the command line can be checked before
// anything is opened.

constexpr int SERVE_HOST_BYTES = 48;  // an IPv6 address's longest text, and its end

struct ServeAddress {
    char host[SERVE_HOST_BYTES];  // the address as the system reads it, without brackets
    unsigned short port;
    bool ipv6;
    bool loopback;  // only this machine can reach it
};

// False when `text` is no such address (or the port is not 1 to 65535).
bool parse_serve_address(const char* text, ServeAddress& address);

// "127.0.0.1:8080", "[::1]:8080": the address as a URL has it, ended.
void serve_address_text(const ServeAddress& address, char (&text)[SERVE_HOST_BYTES + 8]);

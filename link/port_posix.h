#pragma once

// POSIX only. open_port opens PORT_PATH through this; the tests open a pty with it instead.
constexpr const char* PORT_PATH = "/dev/ttyS0";

bool open_port_path(const char* path);

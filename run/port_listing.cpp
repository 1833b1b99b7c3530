/*
 * Prints the ports that list_ports finds, one block of text for each: name and product, driver and
 * USB id, another name if there is one, then the way the port is read and its cost. Each block is
 * built whole in a Message before it goes to standard output. The result says whether standard
 * output took everything.
 */
#include "run/port_listing.h"

#include <cstdio>
#include <cstring>

#include "link/port_list.h"
#include "terminal/terminal.h"
#include "texts/message.h"
#include "texts/way_text.h"

namespace {

// Names from the system and from the device itself: shown safely.
void append_name(Message& block, const char* text) {
    // No limit is passed here, unlike in run/failure_lines.cpp's append_name, which cuts at
    // MOST_NAME_BYTES.
    append_shown(block, text, static_cast<int>(std::strlen(text)));
}

// Only SERIAL leaves the switch; its cost then depends on whether the port has a USB id.
const char* cost(const ListedPort& port, const Texts& texts) {
    switch (port.description.way) {
        case PortWay::FTDI_BITBANG:
            return texts.cost_bitbang;
        case PortWay::LIVE_REGISTERS:
            return texts.cost_live;
        case PortWay::DRIVER_REPORTS:
            return texts.cost_driver_reports;
        case PortWay::SERIAL:
            break;
    }
    return port.usb_id[0] != '\0' ? texts.cost_serial_usb : texts.cost_serial_uart;
}

}  // namespace

bool print_port_list(const Texts& texts) {
    // Static, so every call fills the same array: two threads must not list at once.
    static ListedPort ports[MOST_LISTED_PORTS];
    const int count = list_ports(ports);
    if (count == 0) {
        print_to_output(texts.no_ports);
        // fflush tells of this flush, ferror of a write that failed earlier; both must be clear.
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    }
    for (int i = 0; i < count; ++i) {
        const ListedPort& port = ports[i];
        Message block{};
        append_name(block, port.name);
        const bool driver = port.description.driver[0] != '\0';
        if (port.product[0] != '\0') {
            append(block, "  ");
            append_name(block, port.product);
        }
        // Driver "d" and id "u" give "(d, USB u)", the id alone "(USB u)", the driver alone "(d)";
        // with neither, no parentheses are written.
        if (driver || port.usb_id[0] != '\0') {
            append(block, " (");
            append_name(block, port.description.driver);
            if (port.usb_id[0] != '\0') {
                append(block, driver ? ", USB " : "USB ");
                append_name(block, port.usb_id);
            }
            append(block, ")");
        }
        append(block, "\n");
        if (port.other_name[0] != '\0') {
            append(block, "    ");
            append_name(block, port.other_name);
            append(block, "\n");
        }
        char way[WAY_TEXT_BYTES];
        way_text(port.description, texts, way);
        append(block, "    ");
        append_name(block, way);
        append(block, ": ");
        append(block, cost(port, texts));
        if (port.description.fall_back == PortFallBack::NO_USB_ACCESS) {
            append(block, "; ");
            append(block, texts.list_faster_with_access);
        } else if (port.description.fall_back == PortFallBack::TURNED_OFF) {
            append(block, "; ");
            append(block, texts.list_turned_off);
        }
        append(block, "\n");
        print_to_output(block.text);
    }
    // Written out at once: a failure shows only when the stream's buffer goes.
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

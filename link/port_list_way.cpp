/*
 * Settles the way from facts gathered beforehand: the slow way is worked out first, from the
 * driver and whether the port is on USB, and a fast one replaces it only when nothing rules that
 * out.
 */
#include <cstdio>
#include <cstring>

#include "link/port_list.h"
#include "link/usb_serial_drivers.h"

namespace {

bool is(const char* driver, const char* name) { return std::strcmp(driver, name) == 0; }

}  // namespace

PortDescription way_for_port(const PortFacts& facts) {
    PortDescription description{PortWay::SERIAL, PortFallBack::NONE, "", ""};
    std::snprintf(description.driver, sizeof description.driver, "%s", facts.driver);
    const bool ftdi = is(facts.driver, "ftdi_sio");
    const bool live_chip = is(facts.driver, "ch341") || is(facts.driver, "pl2303");
    const PortWay slow_way = facts.usb && !usb_driver_reads_live(facts.driver)
                                 ? PortWay::DRIVER_REPORTS
                                 : PortWay::SERIAL;
    description.way = slow_way;
    if (!(ftdi || live_chip) || !facts.fast_paths_built) return description;
    // The setting is tested before the node, so a turned-off port with no access reports
    // TURNED_OFF; in both cases the slow way set above stands.
    if (facts.turned_off) {
        description.fall_back = PortFallBack::TURNED_OFF;
    } else if (!facts.usb_node_writable) {
        description.fall_back = PortFallBack::NO_USB_ACCESS;
    } else {
        description.way = ftdi ? PortWay::FTDI_BITBANG : PortWay::LIVE_REGISTERS;
    }
    return description;
}

/*
 * Checks how a port's driver and USB facts decide the way a capture reads it, and the reason given
 * when a faster way is passed over. Each row feeds one set of facts to way_for_port and compares
 * the whole description that comes back, so no port or device is needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/port_list.h"

namespace {

TEST(PortList, TellsTheWayACaptureWouldTakeFromTheDriver) {
    const struct {
        // The flags in a row stand in this order: usb, usb_node_writable, turned_off,
        // fast_paths_built.
        PortFacts facts;
        PortWay way;
        // A reason is given only where a USB way exists for the driver but access or the switch
        // rules it out. With those ways not built, or for a driver such as cp210x that has none,
        // it stays NONE even when the node is not writable.
        PortFallBack fall_back;
    } cases[] = {
        {{"ftdi_sio", true, true, false, true}, PortWay::FTDI_BITBANG, PortFallBack::NONE},
        {{"ftdi_sio", true, false, false, true}, PortWay::SERIAL, PortFallBack::NO_USB_ACCESS},
        {{"ftdi_sio", true, true, true, true}, PortWay::SERIAL, PortFallBack::TURNED_OFF},
        {{"ftdi_sio", true, true, false, false}, PortWay::SERIAL, PortFallBack::NONE},
        {{"ch341", true, true, false, true}, PortWay::LIVE_REGISTERS, PortFallBack::NONE},
        {{"ch341", true, false, false, true}, PortWay::DRIVER_REPORTS, PortFallBack::NO_USB_ACCESS},
        {{"ch341", true, true, true, true}, PortWay::DRIVER_REPORTS, PortFallBack::TURNED_OFF},
        {{"pl2303", true, true, false, true}, PortWay::LIVE_REGISTERS, PortFallBack::NONE},
        {{"pl2303", true, false, false, true},
         PortWay::DRIVER_REPORTS,
         PortFallBack::NO_USB_ACCESS},
        {{"pl2303", true, true, false, false}, PortWay::DRIVER_REPORTS, PortFallBack::NONE},
        {{"cdc_acm", true, true, false, true}, PortWay::DRIVER_REPORTS, PortFallBack::NONE},
        {{"cp210x", true, true, false, true}, PortWay::SERIAL, PortFallBack::NONE},
        {{"cp210x", true, false, false, true}, PortWay::SERIAL, PortFallBack::NONE},
        {{"mos7840", true, true, false, true}, PortWay::DRIVER_REPORTS, PortFallBack::NONE},
        {{"serial8250", false, false, false, true}, PortWay::SERIAL, PortFallBack::NONE},
        {{"", false, false, false, true}, PortWay::SERIAL, PortFallBack::NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.facts.driver) + (c.facts.usb ? " usb" : "") +
                     (c.facts.usb_node_writable ? " writable" : "") +
                     (c.facts.turned_off ? " off" : "") +
                     (c.facts.fast_paths_built ? "" : " without the USB ways"));
        const PortDescription description = way_for_port(c.facts);
        EXPECT_EQ(description.way, c.way);
        EXPECT_EQ(description.fall_back, c.fall_back);
        // Wrapped in std::string so that the characters are compared, not the pointers.
        EXPECT_EQ(std::string(description.driver), c.facts.driver);
        EXPECT_EQ(std::string(description.chip), "");
    }
}

}  // namespace

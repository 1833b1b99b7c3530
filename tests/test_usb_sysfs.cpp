// What sysfs tells of a USB serial adapter, read from a tree laid out as the kernel lays it out
// (a USB device, its interface with the driver's link and endpoints, the tty under it).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link/usb_sysfs.h"
#include "tests/test_files.h"

namespace {

void text(const std::string& path, const std::string& value) {
    write_file(path, std::vector<unsigned char>(value.begin(), value.end()));
}

struct Attributes {
    std::string interface_number = "00\n";
    std::string busnum = "1\n";
    std::string devnum = "5\n";
    std::string interval = "1ms\n";
};

// A PL2303 on bus 1 as the kernel shows it: its tty, ttyUSB0, under the interface.
std::string pl2303_tree(const Attributes& a) {
    for (const char* d :
         {"devices", "devices/usb1", "devices/usb1/1-1", "devices/usb1/1-1/1-1:1.0",
          "devices/usb1/1-1/1-1:1.0/ep_81", "devices/usb1/1-1/1-1:1.0/ttyUSB0", "bus",
          "bus/usb-serial", "bus/usb-serial/drivers", "bus/usb-serial/drivers/pl2303"}) {
        mkdir(d, 0755);
    }
    const std::string device = "devices/usb1/1-1";
    const std::string interface = device + "/1-1:1.0";
    text(interface + "/bInterfaceNumber", a.interface_number);
    EXPECT_EQ(symlink("../../../../bus/usb-serial/drivers/pl2303", (interface + "/driver").c_str()),
              0);
    text(interface + "/ep_81/type", "Interrupt\n");
    text(interface + "/ep_81/direction", "in\n");
    text(interface + "/ep_81/interval", a.interval);
    text(device + "/busnum", a.busnum);
    text(device + "/devnum", a.devnum);
    text(device + "/idVendor", "067b\n");
    text(device + "/idProduct", "2303\n");
    text(device + "/bcdDevice", "0300\n");
    text(device + "/speed", "12\n");
    return interface + "/ttyUSB0";
}

TEST(UsbSysfs, FindsTheAdapterAboveItsTty) {
    InTemporaryDirectory here;
    const std::string tty = pl2303_tree(Attributes{});
    char real[4096];
    ASSERT_NE(realpath(tty.c_str(), real), nullptr);
    UsbSerialPlace place{};
    ASSERT_TRUE(find_usb_serial_at(real, place));
    EXPECT_STREQ(place.driver, "pl2303");
    EXPECT_STREQ(place.tty_name, "ttyUSB0");
    EXPECT_EQ(place.bus, 1);
    EXPECT_EQ(place.address, 5);
    EXPECT_EQ(place.interface_number, 0);
    EXPECT_EQ(place.vendor, 0x067Bu);
    EXPECT_EQ(place.product, 0x2303u);
    EXPECT_EQ(place.bcd_device, 0x0300u);
    EXPECT_EQ(place.speed_mbps, 12);
    EXPECT_EQ(place.interrupt_in_us, 1000);
}

// Numbers no int holds were cut to one: an interface number gone negative, a bus of 1 from
// 2^32 + 1, an interval past the int's range.
TEST(UsbSysfs, NumbersNoIntHoldsAreNone) {
    struct Case {
        const char* what;
        Attributes attributes;
        bool found;
        int interrupt_in_us;
    };
    Attributes huge_interface, huge_bus, huge_interval;
    huge_interface.interface_number = "1CCCCCCCCCCCC\n";
    huge_bus.busnum = "4294967297\n";
    huge_interval.interval = "3000000ms\n";
    const Case cases[] = {
        {"interface number", huge_interface, false, 0},
        {"bus", huge_bus, false, 0},
        {"interval", huge_interval, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InTemporaryDirectory here;
        const std::string tty = pl2303_tree(c.attributes);
        char real[4096];
        ASSERT_NE(realpath(tty.c_str(), real), nullptr);
        UsbSerialPlace place{};
        EXPECT_EQ(find_usb_serial_at(real, place), c.found);
        if (c.found) {
            EXPECT_EQ(place.interrupt_in_us, c.interrupt_in_us);
        }
    }
}

}  // namespace

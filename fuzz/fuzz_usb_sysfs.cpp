// USB identification from sysfs: a tree of the target's own (a USB device, its interface with
// the driver's link and an interrupt-IN endpoint, the tty under it), every attribute any bytes
// the input gives, or missing. Whatever they hold: the names stay within their buffers, whole
// or refused; a place found has a bus and an address; no number is negative. Where an attribute
// holds what the kernel writes (a decimal, four hex digits, "1ms" or "125us", a line end), the
// place holds its value.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.h"
#include "link/usb_sysfs.h"

namespace {

std::string root;

void make_directory(const std::string& path) {
    FUZZ_CHECK(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST);
}

// An attribute: written as given, or missing.
std::string attribute(FuzzedDataProvider& input, const std::string& path) {
    std::remove(path.c_str());
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) return std::string("\x01missing");
    const std::string text = input.ConsumeRandomLengthString(40);
    std::FILE* file = std::fopen(path.c_str(), "w");
    FUZZ_CHECK(file != nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return text;
}

// The value of what the kernel writes: `digits` of the base and maybe a line end; -1 for other.
long kernel_number(const std::string& text, int base, std::size_t most_digits) {
    std::string digits = text;
    if (!digits.empty() && digits.back() == '\n') digits.pop_back();
    if (digits.empty() || digits.size() > most_digits) return -1;
    for (char c : digits) {
        const bool digit = (c >= '0' && c <= '9') || (base == 16 && c >= 'a' && c <= 'f');
        if (!digit) return -1;
    }
    return std::strtol(digits.c_str(), nullptr, base);
}

long kernel_interval_us(const std::string& text) {
    std::string value = text;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (value.size() < 3 || value.find('\n') != std::string::npos) return -1;
    const std::string unit = value.substr(value.size() - 2);
    const long number = kernel_number(value.substr(0, value.size() - 2), 10, 4);
    if (number < 0) return -1;
    if (unit == "ms") return number * 1000;
    if (unit == "us") return number;
    return -1;
}

// A name for a file: any bytes but '/' and NUL, never "." or "..", not empty.
std::string file_name(FuzzedDataProvider& input, const char* usual) {
    if (input.ConsumeBool()) return usual;
    std::string name;
    for (char c : input.ConsumeRandomLengthString(48))
        if (c != '/' && c != '\0') name += c;
    if (name.empty() || name == "." || name == "..") name = usual;
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (root.empty()) {
        char pattern[] = "/tmp/fuzz-usb-sysfs-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr);
        root = pattern;
        std::atexit([] { std::filesystem::remove_all(root); });
    }
    FuzzedDataProvider input(data, size);
    // The device, its interface and the endpoint stay; the tty and the driver's link are made
    // afresh each time, and every attribute written again or removed.
    const std::string device = root + "/devices/usb1/1-1";
    make_directory(root + "/devices");
    make_directory(root + "/devices/usb1");
    make_directory(device);
    const std::string interface = device + "/1-1:1.0";
    make_directory(interface);
    const std::string endpoint = interface + "/ep_81";
    make_directory(endpoint);
    const std::string tty_name = file_name(input, "ttyUSB0");
    std::string tty = interface + "/" + tty_name;
    make_directory(tty);
    const bool nested = input.ConsumeBool();
    if (nested) {  // as ftdi_sio has it: ttyUSB0/tty/ttyUSB0
        tty += "/tty";
        make_directory(tty);
        tty += "/" + tty_name;
        make_directory(tty);
    }
    struct Cleanup {
        std::string interface, name;
        bool nested;
        ~Cleanup() {
            const std::string top = interface + "/" + name;
            if (nested) {
                rmdir((top + "/tty/" + name).c_str());
                rmdir((top + "/tty").c_str());
            }
            rmdir(top.c_str());
            unlink((interface + "/driver").c_str());
        }
    } cleanup{interface, tty_name, nested};
    const std::string interface_number = attribute(input, interface + "/bInterfaceNumber");
    const std::string driver = file_name(input, "ftdi_sio");
    const bool has_driver = input.ConsumeIntegralInRange<int>(0, 15) != 0;
    if (has_driver) {
        FUZZ_CHECK(symlink(("../../../../bus/usb-serial/drivers/" + driver).c_str(),
                           (interface + "/driver").c_str()) == 0);
    }
    const std::string type = attribute(input, endpoint + "/type");
    const std::string direction = attribute(input, endpoint + "/direction");
    const std::string interval = attribute(input, endpoint + "/interval");
    const std::string busnum = attribute(input, device + "/busnum");
    const std::string devnum = attribute(input, device + "/devnum");
    const std::string vendor = attribute(input, device + "/idVendor");
    const std::string product = attribute(input, device + "/idProduct");
    const std::string bcd = attribute(input, device + "/bcdDevice");
    const std::string speed = attribute(input, device + "/speed");

    UsbSerialPlace place;
    std::memset(&place, 0x55, sizeof place);
    const bool found = find_usb_serial_at(tty.c_str(), place);
    FUZZ_CHECK(std::memchr(place.tty_name, '\0', sizeof place.tty_name) != nullptr);
    FUZZ_CHECK(std::memchr(place.driver, '\0', sizeof place.driver) != nullptr);
    if (tty_name.size() >= sizeof place.tty_name) FUZZ_CHECK(!found);
    if (!found) return 0;
    FUZZ_CHECK(tty_name == place.tty_name);
    FUZZ_CHECK(has_driver && driver.size() < sizeof place.driver && driver == place.driver);
    FUZZ_CHECK(place.bus > 0 && place.address > 0);
    FUZZ_CHECK(place.interface_number >= 0);
    FUZZ_CHECK(place.speed_mbps >= 0 && place.interrupt_in_us >= 0);
    const struct {
        const std::string& text;
        int base;
        std::size_t digits;
        long long got;
    } numbers[] = {
        {interface_number, 16, 2, place.interface_number},
        {busnum, 10, 3, place.bus},
        {devnum, 10, 3, place.address},
        {vendor, 16, 4, place.vendor},
        {product, 16, 4, place.product},
        {bcd, 16, 4, place.bcd_device},
        {speed, 10, 5, place.speed_mbps},
    };
    for (const auto& n : numbers) {
        const long value = kernel_number(n.text, n.base, n.digits);
        if (value >= 0 && !(&n.text == &speed && value == 0)) FUZZ_CHECK(n.got == value);
    }
    const long interval_value = kernel_interval_us(interval);
    if (interval_value >= 0 && type == "Interrupt\n" && direction == "in\n")
        FUZZ_CHECK(place.interrupt_in_us == interval_value);
    return 0;
}

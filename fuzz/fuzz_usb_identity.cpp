// What the adapter's own strings and numbers make of it: the Windows driver's service and device
// instance ID (SetupAPI's strings), an FTDI chip's bcdDevice, D2XX type and product string, and
// the Linux driver's name. Any bytes: the names stay within their buffers, whole; nothing known
// has no name; an FTDI chip's pins drive RTS and read the data on inputs only, never on a pin
// the program drives; a UART where nothing is said.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "link/bitbang_stream.h"
#include "link/ftdi_chips.h"
#include "link/usb_serial_drivers.h"
#include "link/windows_driver.h"

namespace {

constexpr unsigned char INPUTS = PIN_CTS | PIN_DSR | PIN_DCD | PIN_RI;

void check_chip(const FtdiChip* chip, const std::string& product) {
    if (chip == nullptr) return;
    PinLayout pins{};
    const char* name = nullptr;
    if (!ftdi_chip_pins(*chip, product.c_str(), pins, name)) return;
    FUZZ_CHECK(name != nullptr && std::strlen(name) < PORT_LABEL_BYTES);
    FUZZ_CHECK((pins.outputs & PIN_RTS) != 0);
    FUZZ_CHECK(pins.data != 0 && (pins.data & ~INPUTS) == 0);
    FUZZ_CHECK((pins.data & pins.outputs) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const unsigned bcd_device = input.ConsumeIntegral<unsigned short>();
    const unsigned long d2xx_type = input.ConsumeIntegralInRange<unsigned long>(0, 40);
    const std::string service = input.ConsumeRandomLengthString(80);
    const std::string instance_id = input.ConsumeRandomLengthString(200);
    const std::string product = input.ConsumeRandomLengthString(80);

    const WindowsDriver driver = windows_driver(service.c_str(), instance_id.c_str());
    FUZZ_CHECK(driver.lines == DriverLines::LIVE || driver.lines == DriverLines::COPY ||
               driver.lines == DriverLines::COPY_NO_CTS);
    FUZZ_CHECK(std::memchr(driver.chip, '\0', sizeof driver.chip) != nullptr);
    FUZZ_CHECK(std::memchr(driver.driver, '\0', sizeof driver.driver) != nullptr);
    if (service.empty() && instance_id.empty()) FUZZ_CHECK(driver.lines == DriverLines::LIVE);
    const WindowsDriver nothing = windows_driver(nullptr, nullptr);
    FUZZ_CHECK(nothing.lines == DriverLines::LIVE && !nothing.ftdi);

    check_chip(ftdi_chip_by_bcd_device(bcd_device), product);
    check_chip(ftdi_chip_by_d2xx_type(d2xx_type), product);
    usb_driver_reads_live(service.c_str());
    return 0;
}

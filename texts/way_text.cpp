/*
 * Builds a short label for how a port is read, cut to fit the caller's buffer and still
 * terminated.
 */
#include "texts/way_text.h"

#include <cstdio>

void way_text(const PortDescription& description, const Texts& texts,
              char (&text)[WAY_TEXT_BYTES]) {
    switch (description.way) {
        case PortWay::FTDI_BITBANG:
            // An empty chip drops its leading space too; any separator before the suffix must come
            // from way_bitbang itself.
            std::snprintf(text, sizeof text, "FTDI%s%s%s", description.chip[0] != '\0' ? " " : "",
                          description.chip, texts.way_bitbang);
            return;
        case PortWay::LIVE_REGISTERS:
            // Without a chip name, the driver's name stands in.
            std::snprintf(text, sizeof text, "%s%s",
                          description.chip[0] != '\0' ? description.chip : description.driver,
                          texts.way_live);
            return;
        case PortWay::DRIVER_REPORTS:
            std::snprintf(text, sizeof text, "%s%s", description.driver, texts.way_driver_reports);
            return;
        // Leaves the switch, so an unlisted value also gets the serial text and the buffer is
        // never left unwritten.
        case PortWay::SERIAL:
            break;
    }
    std::snprintf(text, sizeof text, "%s", texts.way_serial);
}

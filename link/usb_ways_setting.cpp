/*
 * Looks the switch up in the environment afresh on each call.
 */
#include "link/usb_ways_setting.h"

#include <stdlib.h>
#include <string.h>

// Matching is exact: unset, empty or "OFF" gives false.
bool usb_ways_turned_off() {
    const char* setting = getenv(USB_BITBANG_SETTING);
    return setting != nullptr && (strcmp(setting, "0") == 0 || strcmp(setting, "off") == 0);
}

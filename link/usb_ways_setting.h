#pragma once

// The setting that turns every USB way off (FTDI bit-bang, the live register reads; D2XX on
// Windows): "0" or "off". The port then goes through the system's driver.
constexpr const char* USB_BITBANG_SETTING = "CAPTURE_USB_BITBANG";

// True when the setting turns them off.
bool usb_ways_turned_off();

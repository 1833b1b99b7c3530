#pragma once

// The emulated USB serial chips other than FTDI's, each as the usbredir host serves it, with the
// capture device (modem_device.h) on its modem lines. Each is built from what its Linux driver
// sends and expects; what only the model shows is an assumption about the real chip, said where
// it is made.
//
// Full speed as the real chips are, with their interrupt endpoint polled each 1 ms; the
// high-speed variant keeps the descriptors but runs at high speed with bulk packets of 512 and
// the interrupt endpoint polled each 125 µs, so that tests waiting on reports stay short.

#include "emulator/usb/usbredir_host.h"

const UsbChip& pl2303_chip(bool high_speed);     // an HXD
const UsbChip& pl2303hxn_chip(bool high_speed);  // an HXN (G series)
const UsbChip& ch340_chip(bool high_speed);
const UsbChip& cp2102_chip(bool high_speed);
const UsbChip& cdc_acm_chip(bool high_speed);

// Shared by the chip files: a copy of `config` for the chosen speed (bulk endpoints of 512 at
// high speed), and the bulk callbacks of a chip that has no data to send and takes all it is
// sent.
const std::uint8_t* usb_serial_config(const std::uint8_t* config, std::uint8_t* copy,
                                      bool high_speed);
// The same for the device descriptor: EP0 of 64 at high speed, as the bus requires.
const std::uint8_t* usb_serial_device(const std::uint8_t* device, std::uint8_t* copy,
                                      bool high_speed);
void usb_serial_no_data(UsbChip& chip);

#pragma once

#include "link/port.h"
#include "texts/texts.h"

constexpr int WAY_TEXT_BYTES = 96;

// The way a port is read, as people are told it: "serial port", "FTDI FT232R, bit-bang",
// "CH340, live reads", "pl2303 driver's reports".
void way_text(const PortDescription& description, const Texts& texts, char (&text)[WAY_TEXT_BYTES]);
